// The texts' routes, behind the token gate. Each failure answers {"error": "...", "ok": false}
// with the error in Spanish, for the page to show as it is.
#pragma once

#include "http/handler.hpp"
#include "texts/text_store.hpp"

namespace zuvo::texts {

// "/api/texts": POST adds a text, GET and HEAD list them, newest first, with the revision that
// the offered-file poll carries too. Other methods answer 405.
//   POST {"text": "...", "from": "iphone"} -> {"id": "...", "ok": true, "revision": N}
//   GET -> {"ok": true, "revision": N, "texts": [{"id", "text", "from", "time"}, ...] or null}
// A text is stored only when it is valid UTF-8 and 1 byte to kMaxTextBytes long once its
// trailing white space is gone (400 when empty, 413 when longer); every stored text writes one
// line to the agent log with its length and origin, never its content.
void textsRoute(TextStore& store, http::ResponseWriter& w, const http::Request& r);

// "/api/texts/remove": {"id": "..."} -> {"ok": true, "revision": N}, also when no text had it.
void removeText(TextStore& store, http::ResponseWriter& w, const http::Request& r);

} // namespace zuvo::texts
