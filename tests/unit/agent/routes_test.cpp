// The route tables, security headers and token gate, through the app and setup route trees
// with an in-memory recorder; the same cases run against the real agent over real sockets in
// tests/agent/servers_test.cpp.
#include "agent/agent.hpp"
#include "agent/routes.hpp"
#include "http/mem_fs.hpp"
#include "support/engine/recorder.hpp"

#include <gtest/gtest.h>

namespace zuvo::agent {
namespace {

using test::makeRequest;
using test::serve;

constexpr char kToken[] = "00112233445566778899aabbccddeeff0011";
// The same digits as kToken in upper case, to show that tokens are compared case-sensitively.
constexpr char kUpper[] = "00112233445566778899AABBCCDDEEFF0011";

const http::MemFile kWeb[] = {
    {"index.html", "<!doctype html><p>page</p>"},
    {"manifest.webmanifest", "{\"name\":\"Zuvo by Tolvareth\"}"},
    {"assets/app.css", "body{}"},
    {"assets/app.js", "// js"},
};

// The backslashes in recvDir matter to the status test, which expects each one escaped in the
// JSON.
std::unique_ptr<Agent> testAgent() {
  auto a = std::make_unique<Agent>();
  a->token = kToken;
  a->ip = "192.168.77.2";
  a->recvDir = "C:\\Users\\Ana\\Downloads\\Zuvo Received";
  a->webFS = http::MemFS(kWeb);
  return a;
}

// Called for refusals, redirects and missing pages as well as for good replies, since these
// headers must not depend on the outcome; what names the failing row.
void expectSecurityHeaders(const test::Recorder& rec, const std::string& what) {
  EXPECT_EQ(rec.sent.get("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(rec.sent.get("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(rec.sent.get("Referrer-Policy"), "no-referrer") << what;
}

// A token may come in the header, the query or the cookie, and an empty place is passed over. So
// "?token=" with a good cookie gives 200, but a wrong header gives 401 even though the query holds
// the right token. Header names match in any case, the token itself only exactly: one extra "0" at
// its end is refused.
TEST(Gate, FirstNonEmptyPlaceDecides) {
  auto a = testAgent();
  const auto app = appRoutes(*a);
  struct Row {
    std::string method, target;
    std::vector<http::Header::Field> fields;
    int want;
  } rows[] = {
      {"GET", "/api/status", {}, 401},
      {"GET", "/api/status", {{"X-Zuvo-Token", kToken}}, 200},
      {"GET", "/api/status", {{"x-zuvo-token", kToken}}, 200},
      {"GET", "/api/status", {{"X-ZUVO-TOKEN", kToken}}, 200},
      {"GET", std::string("/api/status?token=") + kToken, {}, 200},
      {"GET", std::string("/api/status?token=") + kToken, {{"X-Zuvo-Token", "wrong"}}, 401},
      {"GET", "/api/status", {{"Cookie", std::string("zuvo_token=") + kToken}}, 200},
      {"GET", "/api/status?token=", {{"Cookie", std::string("zuvo_token=") + kToken}}, 200},
      {"GET", "/api/status", {{"X-Zuvo-Token", kUpper}}, 401},
      {"GET", "/api/status", {{"X-Zuvo-Token", std::string(kToken) + "0"}}, 401},
      {"POST", "/api/status", {{"X-Zuvo-Token", kToken}}, 200},
      {"DELETE", "/api/status", {{"X-Zuvo-Token", kToken}}, 200},
      {"GET", "/api/files", {{"Cookie", std::string("zuvo_token=") + kToken}}, 200},
      {"GET", "/api/files", {}, 401},
  };
  for (const auto& row : rows) {
    const auto rec = serve(app, makeRequest(row.method, row.target, row.fields));
    const std::string what = row.method + " " + row.target;
    EXPECT_EQ(rec.status, row.want) << what;
    expectSecurityHeaders(rec, what);
    // The refusal is JSON with a fixed body, the same for both API routes in the table.
    if (row.want == 401) {
      EXPECT_EQ(rec.body, "{\"error\":\"Sesión no válida\",\"ok\":false}\n") << what;
      EXPECT_EQ(rec.sent.get("Content-Type"), "application/json; charset=utf-8") << what;
    }
  }
}

TEST(Status, FiveKeysInOrder) {
  auto a = testAgent();
  const auto rec =
      serve(appRoutes(*a), makeRequest("GET", "/api/status", {{"X-Zuvo-Token", kToken}}));
  ASSERT_EQ(rec.status, 200);
  EXPECT_EQ(rec.sent.get("Content-Type"), "application/json; charset=utf-8");
  const std::string& b = rec.body;
  // rfind with position 0 can only match at the start, so this is a prefix check. The value of
  // name is left open between this check and the next.
  EXPECT_EQ(b.rfind("{\"ip\":\"192.168.77.2\",\"lan\":true,\"name\":\"", 0), 0u) << b;
  // Four backslashes in this literal are two in the body, which is the JSON escape for one in
  // recvDir.
  EXPECT_NE(b.find("\",\"ok\":true,\"received_dir\":\"C:\\\\Users\\\\Ana\\\\Downloads\\\\Zuvo "
                   "Received\"}\n"),
            std::string::npos)
      << b;
}

// The two servers differ on the bare /assets: setup redirects to /assets/, the app answers 404.
// Paths are cleaned by redirect, so /api//status?a=1 goes to /api/status?a=1 with its query kept,
// and no token is needed to get that far. The app answers 404 for /index.html although the file is
// in kWeb.
TEST(Routes, RedirectsNotFoundAndStaticFilesOnBothServers) {
  auto a = testAgent();
  const auto app = appRoutes(*a);
  const auto setup = setupRoutes(*a);
  struct Row {
    const http::Handler* server;
    std::string target;
    int want;
    std::string location, contentType;
  } rows[] = {
      {&app, "/index.html", 404, "", "text/plain; charset=utf-8"},
      {&app, "/favicon.ico", 404, "", "text/plain; charset=utf-8"},
      {&app, "/assets/app.css", 200, "", "text/css; charset=utf-8"},
      {&setup, "/assets/app.css", 200, "", "text/css; charset=utf-8"},
      {&app, "/assets/missing.css", 404, "", "text/plain; charset=utf-8"},
      {&setup, "/assets", 301, "/assets/", ""},
      {&app, "/assets", 404, "", "text/plain; charset=utf-8"},
      {&app, "/file", 301, "/file/", ""},
      {&app, "/x/../api/status", 301, "/api/status", ""},
      {&app, "/api//status?a=1", 301, "/api/status?a=1", ""},
      {&app, "/manifest.webmanifest", 200, "", "application/manifest+json"},
  };
  for (const auto& row : rows) {
    const auto rec = serve(*row.server, makeRequest("GET", row.target));
    // Both trees have the same handler type, so the label is found by comparing addresses.
    const std::string what = (row.server == &app ? "app " : "setup ") + row.target;
    EXPECT_EQ(rec.status, row.want) << what;
    // An empty location or contentType in a row means that the header is not checked, not that it
    // must be absent.
    if (!row.location.empty()) {
      EXPECT_EQ(rec.sent.get("Location"), row.location) << what;
    }
    if (!row.contentType.empty()) {
      EXPECT_EQ(rec.sent.get("Content-Type"), row.contentType) << what;
    }
    if (row.want == 404) {
      EXPECT_EQ(rec.body, "404 page not found\n") << what;
    }
    expectSecurityHeaders(rec, what);
  }
}

// The page itself is served with 200 whatever the token is; only the cookie depends on it. A wrong
// or upper-case token must therefore fail silently, without a Set-Cookie header.
TEST(ServeWeb, CookieOnlyForTheRightQueryToken) {
  auto a = testAgent();
  const auto app = appRoutes(*a);
  struct Row {
    std::string target;
    bool cookie;
  } rows[] = {
      {std::string("/?token=") + kToken, true},
      {"/", false},
      {"/?token=wrong", false},
      {std::string("/?token=") + kUpper, false},
  };
  for (const auto& row : rows) {
    const auto rec = serve(app, makeRequest("GET", row.target));
    EXPECT_EQ(rec.status, 200) << row.target;
    EXPECT_EQ(rec.sent.get("Content-Type"), "text/html; charset=utf-8") << row.target;
    EXPECT_EQ(rec.body, "<!doctype html><p>page</p>") << row.target;
    // All values are fetched, not just the first, so that a second cookie would fail the size
    // check.
    const auto cookies = rec.sent.values("Set-Cookie");
    if (row.cookie) {
      ASSERT_EQ(cookies.size(), 1u) << row.target;
      // The cookie carries the same token that the gate accepts under the name zuvo_token. Its
      // Max-Age of 31536000 seconds is 365 days.
      EXPECT_EQ(cookies[0], std::string("zuvo_token=") + kToken +
                                "; Path=/; Max-Age=31536000; Secure; SameSite=Strict");
    } else {
      EXPECT_TRUE(cookies.empty()) << row.target;
    }
  }
}

} // namespace
} // namespace zuvo::agent
