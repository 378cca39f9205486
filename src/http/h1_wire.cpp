/*
 * Builds HTTP/1.1 text in memory and does no I/O of its own. Heads are appended to a caller's
 * string and error replies come back as whole strings, both taking their reason phrase from
 * Beast's table. The chunk prefix is instead written backwards into memory the caller has set
 * aside, so the chunk's data need not move.
 */
#include "http/h1_wire.hpp"

#include "base/hex.hpp"
#include "http/asio.hpp"

#include <array>

namespace zuvo::http {

namespace {

bool isToken(std::string_view s) {
  if (s.empty())
    return false;
  for (const char c : s)
    if (!isTokenChar(c))
      return false;
  return true;
}

std::string_view reasonPhrase(int status) {
  const auto s = beast::http::int_to_status(static_cast<unsigned>(status));
  if (s == beast::http::status::unknown)
    return {};
  const auto r = beast::http::obsolete_reason(s);
  return {r.data(), r.size()};
}

} // namespace

void appendH1Head(std::string& out, int status, const Header& header) {
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  // A status Beast does not know still gets a phrase: 299 gives "HTTP/1.1 299 status code 299".
  if (const auto reason = reasonPhrase(status); !reason.empty()) {
    out += reason;
  } else {
    out += "status code ";
    out += std::to_string(status);
  }
  out += "\r\n";
  for (const auto& [name, value] : header.fields()) {
    if (!isToken(name))
      continue;
    out += name;
    out += ": ";
    // Marks where the value starts, so the clean-up below cannot touch the line breaks already
    // written.
    const std::size_t at = out.size();
    out += value;
    for (std::size_t i = at; i < out.size(); ++i)
      if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0')
        out[i] = ' ';
    out += "\r\n";
  }
  out += "\r\n";
}

bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    auto item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    if (equalsIgnoreCase(item, token))
      return true;
  }
  return false;
}

// No Content-Length is sent, so the body ends where the connection does: the caller must close it
// after writing.
std::string h1ErrorReply(int status) {
  std::string body = std::to_string(status) + " " + std::string(reasonPhrase(status));
  return "HTTP/1.1 " + body +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body;
}

// Digits come out lowest first, so the line is built reversed and copied backwards: n = 26 gathers
// "\n\ra1" and leaves "1a\r\n" ending just before `at`, returning 4. A 64-bit n needs at most 18
// bytes there.
std::size_t writeChunkPrefix(char* at, std::size_t n) {
  std::array<char, 24> tmp{};
  std::size_t len = 0;
  tmp[len++] = '\n';
  tmp[len++] = '\r';
  do {
    tmp[len++] = hex::kLowerDigits[n & 0xf];
    n >>= 4;
  } while (n != 0);
  for (std::size_t i = 0; i < len; ++i)
    *(at - 1 - i) = tmp[i];
  return len;
}

} // namespace zuvo::http
