// The router: exact routes and prefix routes ("/assets/" takes every path below it), the longest
// match winning, and no method or host matching.
#pragma once

#include "http/handler.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::http {

class Mux {
public:
  // A pattern ending in "/" is a prefix route, any other an exact route. Patterns start with "/";
  // registering a pattern again replaces its handler.
  void handle(std::string_view pattern, Handler h);

  // Before matching, a request whose path is not clean is redirected (301) to its clean form, and
  // a path that names a prefix route without its final slash to the path with the slash; both
  // keep the query. A path that matches nothing gets notFound.
  void operator()(ResponseWriter& w, const Request& r) const;

private:
  std::map<std::string, Handler, std::less<>> all_;
  std::vector<std::pair<std::string, Handler>> subtrees_; // prefix routes, longest first
};

} // namespace zuvo::http
