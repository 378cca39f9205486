// The request target of an HTTP/1.1 request line, or the ":path" of an HTTP/2 request.
#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace zuvo::http {

struct RequestTarget {
  std::string path;     // percent-decoded
  std::string rawPath;  // as sent
  std::string rawQuery; // after the "?", without it
};

// Only the origin form ("/path?query") is served; anything else, a control character or a bad
// percent escape in the path fails (and the request gets 400).
Result<RequestTarget> parseRequestTarget(std::string_view target);

} // namespace zuvo::http
