// The fixture of the engine's end-to-end tests: each test runs over plain HTTP and over TLS
// (the parameter), with a server on a free port and curl calls aimed at it.
#pragma once

#include "support/curl_client.hpp"
#include "support/raw_connection.hpp"
#include "support/test_certs.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zuvo::test {

class EngineTest : public ::testing::TestWithParam<bool> {
protected:
  bool tls() const { return GetParam(); }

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
    c.headers = {"Expect:"};
    return c;
  }

  std::unique_ptr<RawConnection> raw(const TestServer& s) {
    return std::make_unique<RawConnection>(s.port(), tls() ? certs().caPath() : "");
  }
};

inline std::string schemeName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Tls" : "Plain";
}

} // namespace zuvo::test
