#include "agent/agent.hpp"
#include "agent/gate.hpp"
#include "http/cookie.hpp"
#include "http/file_server.hpp"
#include "http/query.hpp"
#include "http/reply.hpp"

namespace zuvo::agent {
namespace {

constexpr int kCookieMaxAge = 31536000; // 365 days

} // namespace

void Agent::serveWeb(http::ResponseWriter& w, const http::Request& r) {
  if (r.path == "/") {
    // The page comes with or without a token; only the right one earns the cookie, so a phone
    // that opened the app link once keeps its session for API calls and downloads.
    const std::string got = http::firstQueryValue(r.rawQuery, "token");
    if (!got.empty() && sameToken(got, token)) {
      http::setCookie(w.header(), http::Cookie{.name = "zuvo_token",
                                               .value = got,
                                               .path = "/",
                                               .maxAge = kCookieMaxAge,
                                               .secure = true,
                                               .sameSite = http::SameSite::strict});
    }
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(200);
    (void)w.write(webFS.readFile("index.html").value_or(""));
    return;
  }
  if (r.path.starts_with("/assets/"))
    return staticFiles(w, r);
  http::notFound(w);
}

void Agent::manifest(http::ResponseWriter& w, const http::Request&) {
  w.header().set("Content-Type", "application/manifest+json");
  w.writeHeader(200);
  (void)w.write(webFS.readFile("manifest.webmanifest").value_or(""));
}

// The installed app's service worker, which takes what Android's share sheet sends. A worker
// controls only the paths below the folder it is served from, and the page is "/", so it is
// served at the root rather than under "/assets/".
void Agent::serviceWorker(http::ResponseWriter& w, const http::Request&) {
  w.header().set("Content-Type", "text/javascript; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(webFS.readFile("sw.js").value_or(""));
}

void Agent::staticFiles(http::ResponseWriter& w, const http::Request& r) {
  http::fileServer(webFS)(w, r);
}

} // namespace zuvo::agent
