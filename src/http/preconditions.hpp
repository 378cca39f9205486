// Conditional requests (If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since,
// If-Range), evaluated in the order RFC 9110 section 13.2.2 gives.
#pragma once

#include "http/handler.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::http {

struct Preconditions {
  bool answered = false; // a 304 or 412 has been sent; nothing more to do
  std::string range;     // the Range header to honour; "" when absent or voided by If-Range
};

// modUnix: the content's modification time, nullopt when unknown (date conditions then do not
// apply). Entity tags are compared with the response's ETag header.
Preconditions checkPreconditions(ResponseWriter& w, const Request& r,
                                 std::optional<std::int64_t> modUnix);

} // namespace zuvo::http
