// The HTTP/1.1 wire text the session writes itself: status lines with header fields, chunk
// framing, and the fixed replies to requests that never reach a handler.
#pragma once

#include "http/header.hpp"

#include <string>
#include <string_view>

namespace zuvo::http {

// Appends "HTTP/1.1 <status> <reason>\r\n", the fields and the blank line. Fields with a name
// that is not a token are left out; CR, LF and NUL in values become spaces, so a value can never
// start a field of its own.
void appendH1Head(std::string& out, int status, const Header& header);

// Whether a comma-separated field value such as Connection's holds the token (without case).
bool hasToken(std::string_view value, std::string_view token);

// "HTTP/1.1 400 Bad Request" with a text/plain body saying the same, and Connection: close.
std::string h1ErrorReply(int status);

inline constexpr std::string_view kH1Continue = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// Writes the chunk-size line for n bytes right before `at` (the block's spare room) and returns
// how many bytes it took.
std::size_t writeChunkPrefix(char* at, std::size_t n);

} // namespace zuvo::http
