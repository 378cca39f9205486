/*
 * Runs the not-found and redirect replies through a recorder and checks the status, headers and
 * body that come out. A handler may have set headers before it calls either one, so the tests also
 * cover how a reply treats those: notFound replaces or drops them, while redirect takes a preset
 * Content-Type as a sign to write no body.
 */
#include "http/reply.hpp"
#include "support/engine/recorder.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

using test::makeRequest;
using test::serve;

TEST(Reply, NotFoundIsPlainTextWithNosniff) {
  auto rec = serve(
      [](ResponseWriter& w, const Request&) {
        // Headers meant for other content: a length of 999 would be wrong for the short text sent
        // instead.
        w.header().set("Content-Length", "999");
        w.header().set("Content-Type", "image/png");
        notFound(w);
      },
      makeRequest("GET", "/x"));
  EXPECT_EQ(rec.status, 404);
  EXPECT_EQ(rec.sent.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(rec.sent.get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(rec.sent.has("Content-Length"));
  EXPECT_EQ(rec.body, "404 page not found\n");
}

// A relative url replaces what follows the last slash of the request path, so "../x" from "/a/b/c"
// becomes "/a/b/../x" and then "/a/x". Dots in the query, and urls that name a host, are left
// alone.
TEST(Reply, RedirectResolvesCleansAndEscapes) {
  struct Row {
    const char* method;
    const char* path;
    const char* url;
    const char* location;
  } rows[] = {
      {"GET", "/a/b/c", "../x", "/a/x"},
      {"GET", "/a/b", "x?y=1", "/a/x?y=1"},
      {"GET", "/a/b/", "x/", "/a/b/x/"},
      {"GET", "/a", "/p/./q/../r/", "/p/r/"},
      {"GET", "/a", "/p//q?x=/../", "/p/q?x=/../"},
      {"GET", "/a", "https://example.test/p/../q", "https://example.test/p/../q"},
      {"GET", "/a", "//host/p/../q", "//host/p/../q"},
      {"GET", "/a", "/é", "/%C3%A9"},
      {"GET", "", "x", "/x"},
  };
  for (const auto& row : rows) {
    auto r = makeRequest(row.method, "/");
    // Set directly, so that a row can have an empty path as its base.
    r.request.path = row.path;
    auto rec =
        serve([&](ResponseWriter& w, const Request& req) { redirect(w, req, row.url, 302); }, r);
    EXPECT_EQ(rec.status, 302) << row.url;
    EXPECT_EQ(rec.sent.get("Location"), row.location) << row.url;
  }
}

TEST(Reply, RedirectBodyOnlyForGetWithoutChosenType) {
  struct Row {
    const char* method;
    const char* presetType; // "" = none
    const char* wantType;
    const char* wantBody;
  } rows[] = {
      {"GET", "", "text/html; charset=utf-8",
       "<a href=\"/a&lt;b&gt;&amp;&#34;&#39;\">Moved Permanently</a>.\n\n"},
      {"HEAD", "", "text/html; charset=utf-8", ""},
      {"POST", "", "", ""},
      {"GET", "application/json", "application/json", ""},
  };
  for (const auto& row : rows) {
    auto rec = serve(
        [&](ResponseWriter& w, const Request& r) {
          if (*row.presetType)
            w.header().set("Content-Type", row.presetType);
          redirect(w, r, "/a<b>&\"'", 301);
        },
        makeRequest(row.method, "/"));
    EXPECT_EQ(rec.status, 301) << row.method;
    // The Location header carries the url without HTML escaping, which applies to the link in the
    // body.
    EXPECT_EQ(rec.sent.get("Location"), "/a<b>&\"'");
    EXPECT_EQ(rec.sent.get("Content-Type"), row.wantType) << row.method;
    EXPECT_EQ(rec.body, row.wantBody) << row.method;
  }
}

} // namespace
} // namespace zuvo::http
