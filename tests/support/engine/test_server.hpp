// A server on a free port of every local address, serving on a thread of its own, for tests that
// talk to it through real sockets. Destroying it shuts it down.
#pragma once

#include "http/server.hpp"
#include "support/engine/test_certs.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zuvo::test {

class TestServer {
public:
  // With certs, the server speaks TLS with the test certificate.
  explicit TestServer(http::Handler handler, http::ServerLimits limits = {},
                      const TestCerts* certs = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  bool tls() const { return tls_; }
  // "http://127.0.0.1:<port>" or "https://...", then the path.
  std::string url(std::string_view path) const;

  void shutdown(std::chrono::steady_clock::time_point deadline);
  // What serve returned; waits for it.
  Result<void> served();
  // Destroys the server (after a shutdown, or with it).
  void destroy();

private:
  std::unique_ptr<http::Server> server_;
  std::future<Result<void>> result_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
};

} // namespace zuvo::test
