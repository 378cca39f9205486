#include "http/query.hpp"

#include "base/hex.hpp"

namespace zuvo::http {

Result<std::string> unescapeQuery(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      const int hi = i + 2 < s.size() ? hex::digitValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hex::digitValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        return fail("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

namespace {

// Calls fn(key, value) for each well-formed pair until fn returns true.
template <class Fn> void eachPair(std::string_view query, Fn fn) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // A ";" was once a second separator; such pairs are ambiguous, so they count as broken.
    if (piece.empty() || piece.find(';') != std::string_view::npos)
      continue;
    const std::size_t eq = piece.find('=');
    auto key = unescapeQuery(piece.substr(0, eq));
    if (!key)
      continue;
    auto value =
        unescapeQuery(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    if (!value)
      continue;
    if (fn(std::move(*key), std::move(*value)))
      return;
  }
}

} // namespace

std::vector<QueryPair> parseQuery(std::string_view rawQuery) {
  std::vector<QueryPair> pairs;
  eachPair(rawQuery, [&](std::string k, std::string v) {
    pairs.emplace_back(std::move(k), std::move(v));
    return false;
  });
  return pairs;
}

std::string firstQueryValue(std::string_view rawQuery, std::string_view key) {
  std::string found;
  eachPair(rawQuery, [&](std::string k, std::string v) {
    if (k != key)
      return false;
    found = std::move(v);
    return true;
  });
  return found;
}

} // namespace zuvo::http
