/*
 * Puts fixed security headers on replies and lets a request reach its handler only when it carries
 * the agent's token. Both wrappers take a handler and return a new one that owns it, so they nest:
 * a route can be gated first and the whole tree wrapped afterwards. tokenOK picks the request's
 * token and sameToken compares it.
 */
#include "agent/gate.hpp"

#include "agent/agent.hpp"
#include "http/cookie.hpp"
#include "http/json_reply.hpp"
#include "http/query.hpp"

#include <openssl/crypto.h>

#include <string_view>
#include <utility>

namespace zuvo::agent {
namespace {

constexpr std::pair<std::string_view, std::string_view> kSecurityHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
};

} // namespace

bool sameToken(std::string_view got, std::string_view token) {
  // The length test must come first: CRYPTO_memcmp reads got.size() bytes from both sides.
  return got.size() == token.size() && CRYPTO_memcmp(got.data(), token.data(), got.size()) == 0;
}

http::Handler securityHeaders(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    for (const auto& [name, value] : kSecurityHeaders)
      w.header().set(name, std::string(value));
    next(w, r);
  };
}

bool Agent::tokenOK(const http::Request& r) const {
  std::string got = r.header.get("X-Zuvo-Token");
  if (got.empty())
    got = http::firstQueryValue(r.rawQuery, "token");
  if (got.empty())
    got = http::firstCookie(r.header, "zuvo_token").value_or("");
  return !got.empty() && sameToken(got, token);
}

http::Handler Agent::requireToken(http::Handler next) const {
  // Keeps a bare `this`, so the Agent must outlive the handler.
  return [this, next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    if (!tokenOK(r))
      return http::jsonOut(w, 401, json::Object{{"error", "Sesión no válida"}, {"ok", false}});
    next(w, r);
  };
}

} // namespace zuvo::agent
