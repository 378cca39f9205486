// How the phone sees and trims the offered files.
#pragma once

#include "http/handler.hpp"
#include "offered/registry_ref.hpp"

namespace zuvo::offered {

// "/api/files": every entry looked up on the disk again, its size and time refreshed, or the
// entry forgotten when the look-up fails; the entries newest first ("files": null for none).
// The write lock is held until the reply has been written, and nothing is saved: a forgotten
// entry stays in the state file until the next pick or remove. `more` holds members that the
// caller adds to the reply: the page polls this route, so it learns other news here too.
void listFiles(const RegistryRef& reg, http::ResponseWriter& w, json::Object more = {});

// "/api/remove?id=...": forgets the entry (the file itself is never touched), saves the state
// file, and replies {"ok":true} whether or not the id named an entry.
void removeFile(const RegistryRef& reg, http::ResponseWriter& w, const http::Request& r);

} // namespace zuvo::offered
