// The fixture of the engine's tests over sockets: each test runs over plain HTTP/1.1, HTTP/1.1 over
// TLS and, where it applies, HTTP/2 over TLS (the parameter), with a server on a free port and
// curl calls aimed at it.
#pragma once

#include "support/curl_client.hpp"
#include "support/engine/test_certs.hpp"
#include "support/engine/test_server.hpp"
#include "support/raw_connection.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace zuvo::test {

enum class Wire { Plain, Tls, H2 };

class EngineTest : public ::testing::TestWithParam<Wire> {
protected:
  bool tls() const { return GetParam() != Wire::Plain; }
  bool h2() const { return GetParam() == Wire::H2; }
  int protoMajor() const { return h2() ? 2 : 1; }

  static const TestCerts& certs() {
    static const TestCerts c; // one CA and certificate for the whole run
    return c;
  }

  std::unique_ptr<TestServer> serve(http::Handler h, http::ServerLimits limits = {}) {
    return std::make_unique<TestServer>(std::move(h), limits, tls() ? &certs() : nullptr);
  }

  // A call with curl's own "Expect: 100-continue" turned off; tests that want it ask for it.
  HttpCall call(const TestServer& s, const std::string& path, std::string method = "GET") {
    HttpCall c;
    c.method = std::move(method);
    c.url = s.url(path);
    if (tls())
      c.caPath = certs().caPath();
    c.http2 = h2();
    c.headers = {"Expect:"};
    return c;
  }

  std::unique_ptr<RawConnection> raw(const TestServer& s) {
    return std::make_unique<RawConnection>(s.port(), tls() ? certs().caPath() : "", false,
                                           h2() ? "h2" : "");
  }
};

// Names the parameter in gtest's messages.
inline void PrintTo(Wire w, std::ostream* os) {
  *os << (w == Wire::Plain ? "Plain" : w == Wire::Tls ? "Tls" : "H2");
}

// Tests of what only HTTP/1.1 has (its framing, keep-alive, 100 Continue by status line).
class Http1Test : public EngineTest {};

inline std::string wireName(const ::testing::TestParamInfo<Wire>& info) {
  switch (info.param) {
  case Wire::Plain:
    return "Plain";
  case Wire::Tls:
    return "Tls";
  case Wire::H2:
    return "H2";
  }
  return "Unknown";
}

} // namespace zuvo::test
