/*
 * Builds the route trees of the setup server and the app server. Each route is bound to an Agent
 * member function by op, app routes that need the token pass through requireToken, and serve wraps
 * the finished mux. A request thus meets the security headers first, then the mux, then the token
 * check where there is one, and last the Agent.
 */
#include "agent/routes.hpp"

#include "agent/gate.hpp"
#include "http/mux.hpp"

#include <memory>

namespace zuvo::agent {
namespace {

// Binds a route to its Agent operation; the adapter only forwards the two arguments.
http::Handler op(Agent& a, Agent::Op fn) {
  // Holds the Agent by reference, so it must outlive both servers' handlers.
  return [&a, fn](http::ResponseWriter& w, const http::Request& r) { (a.*fn)(w, r); };
}

// The returned handler shares ownership of the mux, which therefore outlives the function that
// filled it.
http::Handler serve(std::shared_ptr<http::Mux> mux) {
  return securityHeaders(
      [mux = std::move(mux)](http::ResponseWriter& w, const http::Request& r) { (*mux)(w, r); });
}

} // namespace

http::Handler setupRoutes(Agent& a) {
  auto m = std::make_shared<http::Mux>();
  m->handle("/", op(a, &Agent::setupPage));
  m->handle("/zuvo-tolvareth.mobileconfig", op(a, &Agent::mobileConfig));
  m->handle("/zuvo-tolvareth-ca.cer", op(a, &Agent::caCER));
  m->handle("/assets/", op(a, &Agent::staticFiles));
  return serve(std::move(m));
}

http::Handler appRoutes(Agent& a) {
  auto gated = [&a](Agent::Op fn) { return a.requireToken(op(a, fn)); };
  auto m = std::make_shared<http::Mux>();
  // These three answer without a token; a 401 from the gated routes below still carries the
  // security headers, set further out.
  m->handle("/", op(a, &Agent::serveWeb));
  m->handle("/manifest.webmanifest", op(a, &Agent::manifest));
  m->handle("/sw.js", op(a, &Agent::serviceWorker));
  m->handle("/api/status", gated(&Agent::status));
  m->handle("/api/files", gated(&Agent::listFiles));
  m->handle("/api/pick", gated(&Agent::pickFiles));
  m->handle("/api/remove", gated(&Agent::removeFile));
  m->handle("/api/open-received", gated(&Agent::openReceived));
  m->handle("/api/upload/start", gated(&Agent::uploadStart));
  m->handle("/api/upload/status", gated(&Agent::uploadStatus));
  m->handle("/api/upload/chunk", gated(&Agent::uploadChunk));
  m->handle("/api/upload/finish", gated(&Agent::uploadFinish));
  m->handle("/file/", gated(&Agent::downloadFile));
  m->handle("/api/texts", gated(&Agent::listOrAddTexts));
  m->handle("/api/texts/remove", gated(&Agent::removeText));
  return serve(std::move(m));
}

} // namespace zuvo::agent
