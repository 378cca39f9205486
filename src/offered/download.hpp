// "/file/<id>": the content of an offered file, streamed from the disk with ranges and
// conditional requests.
#pragma once

#include "http/handler.hpp"
#include "offered/registry_ref.hpp"

#include <string>
#include <string_view>

namespace zuvo::offered {

// inline; filename="<name>"; filename*=UTF-8''<name percent-encoded>. In the plain form double
// quotes and control characters become "_", so nothing raw reaches the header; the extended form
// carries the exact name.
std::string contentDisposition(std::string_view name);

// Looks the id up under the shared lock only, then opens the file anew and serves it at its
// current size and time, without any lock, so a removal meanwhile does not stop it. An unknown
// id, a file that cannot be opened or queried, and a folder all get the same plain 404.
void downloadFile(const RegistryRef& reg, http::ResponseWriter& w, const http::Request& r);

} // namespace zuvo::offered
