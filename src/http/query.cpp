#include "http/query.hpp"

#include "http/percent.hpp"

namespace zuvo::http {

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
    auto key = percentDecode(piece.substr(0, eq), Plus::Space);
    if (!key)
      continue;
    auto value = percentDecode(
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1), Plus::Space);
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
