// A JSON request body read into records. The JSON floor knows nothing of HTTP, so the body is
// handed to it as the function it reads through; the engine still reads from the connection only
// as the parser asks, never past the limit.
#pragma once

#include "base/result.hpp"
#include "http/handler.hpp"
#include "json/read.hpp"

#include <cstddef>

namespace zuvo::http {

// json::decodeFirst over the body: the first value fills the fields, what follows it is never
// read, and a value that the limit cuts off fails.
Result<void> decodeJsonBody(BodyReader& body, const json::Fields& fields, std::size_t limit);

} // namespace zuvo::http
