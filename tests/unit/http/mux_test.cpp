/*
 * Checks how Mux picks a handler for a path, when it redirects instead, and what it answers when
 * nothing matches. Handlers that write their own name make the chosen route visible in the
 * recorded body. A Mux is itself usable as a Handler, which lets the tests serve it directly or
 * wrap it in middleware.
 */
#include "http/mux.hpp"
#include "support/engine/recorder.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

using test::makeRequest;
using test::serve;

Handler named(std::string name) {
  return [name = std::move(name)](ResponseWriter& w, const Request&) { (void)w.write(name); };
}

// The nested and overlapping routes are what give the longest-match rows their meaning, and "/"
// catches whatever the others leave.
Mux appLikeRoutes() {
  Mux m;
  m.handle("/", named("root"));
  m.handle("/api/status", named("status"));
  m.handle("/file/", named("file"));
  m.handle("/file/special", named("special"));
  m.handle("/assets/", named("assets"));
  m.handle("/assets/deep/", named("deep"));
  return m;
}

// A pattern ending in "/" covers everything below it; others match only the exact path, so
// "/api/status/" falls to "root". "/assets/deeper" is not below "/assets/deep/" and goes to
// "assets". An unclean path is redirected before any handler runs, and in one step: "/x/../file"
// goes straight to "/file/". The query survives redirects.
TEST(Mux, RoutesRedirectsAndLongestMatch) {
  struct Row {
    const char* method;
    const char* target;
    int status;
    const char* want; // body for 200, Location for 301
  } rows[] = {
      {"GET", "/api/status", 200, "status"},
      {"POST", "/api/status", 200, "status"}, // no method matching
      {"DELETE", "/api/status?x=1", 200, "status"},
      {"GET", "/api/status/", 200, "root"},
      {"GET", "/", 200, "root"},
      {"GET", "/index.html", 200, "root"},
      {"GET", "/assets/app.css", 200, "assets"},
      {"GET", "/assets/", 200, "assets"},
      {"GET", "/assets/deep/x", 200, "deep"},
      {"GET", "/assets/deeper", 200, "assets"},
      {"GET", "/file/special", 200, "special"},
      {"GET", "/file/specialx", 200, "file"},
      {"GET", "/file/abc", 200, "file"},
      {"GET", "/assets", 301, "/assets/"},
      {"GET", "/assets?token=t&x=1", 301, "/assets/?token=t&x=1"},
      {"POST", "/file", 301, "/file/"},
      {"GET", "/assets/deep", 301, "/assets/deep/"},
      {"GET", "/x/../file", 301, "/file/"}, // decided on the clean path
      {"GET", "/a/../api/status?token=t", 301, "/api/status?token=t"},
      {"GET", "/api//status", 301, "/api/status"},
      {"GET", "/api/./status", 301, "/api/status"},
      {"GET", "/assets/./app.css", 301, "/assets/app.css"},
      {"GET", "/assets//", 301, "/assets/"},
      {"GET", "/.", 301, "/"},
      {"GET", "/..", 301, "/"},
      {"GET", "/a%20b/../c%20d?q", 301, "/c%20d?q"},
      {"GET", "/dir/../a%3Fb", 301, "/a%3Fb"}, // a decoded "?" stays in the path
  };
  const Handler mux = appLikeRoutes();
  for (const auto& row : rows) {
    auto rec = serve(mux, makeRequest(row.method, row.target));
    EXPECT_EQ(rec.status, row.status) << row.method << ' ' << row.target;
    if (row.status == 301)
      EXPECT_EQ(rec.sent.get("Location"), row.want) << row.target;
    else
      EXPECT_EQ(rec.body, row.want) << row.target;
  }
}

// The target in the link is HTML-escaped, so markup in the query cannot become part of the page.
TEST(Mux, RedirectCarriesHtmlBodyForGet) {
  auto rec = serve(appLikeRoutes(), makeRequest("GET", "/file?token=a&b=<x>"));
  EXPECT_EQ(rec.status, 301);
  EXPECT_EQ(rec.sent.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(rec.body, "<a href=\"/file/?token=a&amp;b=&lt;x&gt;\">Moved Permanently</a>.\n\n");
}

// Without a "/" route there is no fallback. "/api" gets no redirect because "/api/" is not
// registered, and "/assetsx" only shares letters with "/assets/".
TEST(Mux, NothingMatchesGives404) {
  Mux m;
  m.handle("/api/status", named("status"));
  m.handle("/assets/", named("assets"));
  for (const char* target : {"/", "/api", "/api/status/x", "/assetsx", "/nothing?x=1"}) {
    auto rec = serve(m, makeRequest("GET", target));
    EXPECT_EQ(rec.status, 404) << target;
    EXPECT_EQ(rec.sent.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(rec.sent.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(rec.body, "404 page not found\n");
  }
}

// The redirect to the slash form applies only while the path without the slash has no route of its
// own.
TEST(Mux, ExactRouteBeatsSlashRedirect) {
  Mux m;
  m.handle("/file", named("exact"));
  m.handle("/file/", named("tree"));
  EXPECT_EQ(serve(m, makeRequest("GET", "/file")).body, "exact");
  EXPECT_EQ(serve(m, makeRequest("GET", "/file/x")).body, "tree");
}

// The later handler takes over both the folder path and everything below it.
TEST(Mux, RegisteringAgainReplaces) {
  Mux m;
  m.handle("/a/", named("one"));
  m.handle("/a/", named("two"));
  EXPECT_EQ(serve(m, makeRequest("GET", "/a/x")).body, "two");
  EXPECT_EQ(serve(m, makeRequest("GET", "/a/")).body, "two");
}

TEST(Mux, MiddlewareWrapsTheTree) {
  Middleware tag = [](Handler next) -> Handler {
    return [next = std::move(next)](ResponseWriter& w, const Request& r) {
      // Set before next runs, so the field is in place when the wrapped handler starts its reply.
      w.header().set("X-Frame-Options", "DENY");
      next(w, r);
    };
  };
  const Handler h = tag(appLikeRoutes());
  // One target reaches a handler, and the other two are redirects made by the router itself, so
  // the header must be present on those as well.
  for (const char* target : {"/api/status", "/file", "/a/../x"}) {
    EXPECT_EQ(serve(h, makeRequest("GET", target)).sent.get("X-Frame-Options"), "DENY") << target;
  }
}

} // namespace
} // namespace zuvo::http
