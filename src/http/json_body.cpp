/*
 * Wraps the body's read in a lambda through which the JSON decoder pulls bytes.
 */
#include "http/json_body.hpp"

namespace zuvo::http {

Result<void> decodeJsonBody(BodyReader& body, const json::Fields& fields, std::size_t limit) {
  return json::decodeFirst([&body](std::span<char> buf) { return body.read(buf); }, fields, limit);
}

} // namespace zuvo::http
