// Serving seekable content with HTTP's range and conditional requests (RFC 9110), as a fixed
// pipeline: Last-Modified, preconditions, type, ranges, length, body.
#pragma once

#include "http/handler.hpp"
#include "http/seekable.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zuvo::http {

// The size of the pieces in which content is read from the source and passed to the writer.
inline constexpr std::size_t kServePieceBytes = 256 * 1024;

// Answers the request with the content, or part of it:
// - modUnix (Unix seconds; nullopt or 0 = unknown) becomes Last-Modified and is what
//   If-Modified-Since, If-Unmodified-Since and If-Range dates are compared with: 304 for a GET
//   or HEAD that is not modified, 412 for a failed precondition. Entity tags are compared with
//   an ETag the caller set on the response, if any.
// - Content-Type is kept when the caller set it, else taken from name's extension, else
//   "application/octet-stream".
// - "Range: bytes=..." gives 206 with Content-Range for one range and a multipart/byteranges
//   body for several, 416 with "Content-Range: bytes */size" when no range overlaps non-empty
//   content, and the whole content when the ranges add up to more than the content.
// - 200 and 206 carry Accept-Ranges and an exact Content-Length; HEAD gets no body.
// The body is read from the source in pieces and written as it is read. A source that fails or
// ends early, or a client that goes away, ends the body short; the engine then drops the
// connection because the length is wrong.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name,
                  std::optional<std::int64_t> modUnix, std::int64_t size, Seekable& content);

} // namespace zuvo::http
