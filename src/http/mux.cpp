/*
 * Picks a handler by the cleaned request path. Registration fills an exact-match map and, for
 * prefix patterns, also a list sorted longest first. A request is redirected, matched exactly,
 * tried against the prefixes or answered with 404, in that order.
 */
#include "http/mux.hpp"

#include "http/path.hpp"
#include "http/reply.hpp"

#include <algorithm>

namespace zuvo::http {

void Mux::handle(std::string_view pattern, Handler h) {
  all_.insert_or_assign(std::string(pattern), h);
  if (!pattern.ends_with('/'))
    return;
  // The old entry must go first: the stable sort would keep it ahead of its equal-length
  // replacement, and it would go on winning.
  std::erase_if(subtrees_, [&](const auto& e) { return e.first == pattern; });
  subtrees_.emplace_back(std::string(pattern), std::move(h));
  std::stable_sort(subtrees_.begin(), subtrees_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

namespace {
std::string withQuery(std::string_view path, std::string_view rawQuery) {
  // The path is decoded, so it is escaped again and a "?" inside it cannot start the query;
  // rawQuery is still encoded.
  std::string url = escapePath(path);
  if (!rawQuery.empty()) {
    url += '?';
    url += rawQuery;
  }
  return url;
}
} // namespace

void Mux::operator()(ResponseWriter& w, const Request& r) const {
  const std::string path = cleanPath(r.path);
  // Decided on the clean path, so "/a/../file" goes straight to "/file/".
  if (!all_.contains(path) && all_.contains(path + "/") && !path.ends_with('/'))
    return redirect(w, r, withQuery(path + "/", r.rawQuery), 301);
  if (path != r.path)
    return redirect(w, r, withQuery(path, r.rawQuery), 301);
  if (auto it = all_.find(path); it != all_.end())
    return it->second(w, r);
  for (const auto& [prefix, h] : subtrees_)
    if (path.starts_with(prefix))
      return h(w, r);
  notFound(w);
}

} // namespace zuvo::http
