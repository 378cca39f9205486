#include "http/request_target.hpp"

#include "base/hex.hpp"

namespace zuvo::http {

Result<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    const int hi = i + 2 < s.size() ? hex::digitValue(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? hex::digitValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0)
      return fail("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Result<RequestTarget> parseRequestTarget(std::string_view target) {
  if (target.empty() || target.front() != '/')
    return fail("invalid request target");
  for (const char c : target)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail("invalid request target");
  RequestTarget t;
  const auto q = target.find('?');
  t.rawPath = std::string(target.substr(0, q));
  if (q != std::string_view::npos)
    t.rawQuery = std::string(target.substr(q + 1));
  auto path = percentDecode(t.rawPath);
  if (!path)
    return std::unexpected(path.error());
  t.path = std::move(*path);
  return t;
}

} // namespace zuvo::http
