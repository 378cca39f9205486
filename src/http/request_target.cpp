/*
 * Checks a request target and splits it at the first "?" into a path, kept both raw and decoded,
 * and a query left encoded.
 */
#include "http/request_target.hpp"

#include "http/percent.hpp"

namespace zuvo::http {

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
  // Decoded only after the split, so "%3F" becomes a "?" within the path and starts no query.
  auto path = percentDecode(t.rawPath);
  if (!path)
    return std::unexpected(path.error());
  t.path = std::move(*path);
  return t;
}

} // namespace zuvo::http
