// Header values the agent reads itself: the Cookie header (where the token may travel), the
// Range header of downloads and static files, and HTTP dates of the conditional headers.
//
// Input: the content size (4 bytes), the Range value, a NUL byte, a date, a NUL byte, then the
// values of Cookie fields, separated by NUL bytes.
#include "http/byte_range.hpp"
#include "http/cookie.hpp"
#include "http/h1_wire.hpp"
#include "http/header.hpp"
#include "http/http_date.hpp"
#include "support/fuzz_target.hpp"
#include "support/input.hpp"

#include <string>

namespace {

using namespace zuvo;

void checkRange(std::string_view value, std::int64_t size) {
  const auto ranges = http::parseRange(value, size);
  if (!ranges)
    return;
  for (const http::ByteRange& r : *ranges) {
    FUZZ_CHECK(r.start >= 0 && r.start < size);
    FUZZ_CHECK(r.length > 0 && r.length <= size - r.start);
    FUZZ_CHECK(r.contentRange(size).starts_with("bytes "));
  }
}

void checkDate(std::string_view value) {
  const auto t = http::parseHttpDate(value);
  if (t)
    FUZZ_CHECK(http::parseHttpDate(http::formatHttpDate(*t)) == t);
}

bool cookieValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7f && c != '"' && c != ';' && c != '\\';
}

void checkCookies(const http::Header& header, std::string_view firstValue) {
  if (const auto token = http::firstCookie(header, "zuvo_token"))
    for (const char c : *token)
      FUZZ_CHECK(cookieValueByte(c));
  (void)http::hasToken(header.get("Cookie"), "close");

  // A value the agent sets comes back, less the bytes a cookie cannot hold, when a browser
  // returns it.
  http::Header set;
  http::setCookie(set, {.name = "zuvo_token",
                        .value = std::string(firstValue),
                        .path = "/",
                        .maxAge = 31536000,
                        .httpOnly = false,
                        .secure = true,
                        .sameSite = http::SameSite::strict});
  const std::string line = set.get("Set-Cookie");
  std::string kept;
  for (const char c : firstValue)
    if (cookieValueByte(c))
      kept += c;
  http::Header returned;
  returned.add("Cookie", line.substr(0, line.find("; Path=/")));
  FUZZ_CHECK(http::firstCookie(returned, "zuvo_token") == kept);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::int64_t contentSize = in.u32();
  checkRange(in.text(), contentSize);
  checkDate(in.text());
  http::Header header;
  std::string_view firstValue;
  for (bool first = true; !in.empty(); first = false) {
    const std::string_view value = in.text();
    if (first)
      firstValue = value;
    header.add("Cookie", std::string(value));
  }
  checkCookies(header, firstValue);
  return 0;
}
