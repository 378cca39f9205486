/*
 * Runs an http::Server on a background thread. The constructor listens on port 0, so the system
 * picks a free port, and the serving task leaves its outcome in result_. destroy shuts the server
 * down, joins the thread and only then frees the server, because the thread uses a raw pointer to
 * it.
 */
#include "support/engine/test_server.hpp"

#include <gtest/gtest.h>

namespace zuvo::test {

TestServer::TestServer(http::Handler handler, http::ServerLimits limits, const TestCerts* certs)
    : tls_(certs != nullptr) {
  std::optional<http::TlsFiles> files;
  if (certs)
    files = http::TlsFiles{certs->certPath(), certs->keyPath()};
  server_ = std::make_unique<http::Server>(std::move(handler), limits, files);
  auto listener = http::listenTCP(0);
  if (!listener) {
    ADD_FAILURE() << listener.error().text;
    return;
  }
  port_ = listener->port();
  std::packaged_task<Result<void>()> task(
      [s = server_.get(), l = std::make_shared<http::Listener>(std::move(*listener))]() mutable {
        return s->serve(std::move(*l));
      });
  result_ = task.get_future();
  thread_ = std::thread(std::move(task));
}

TestServer::~TestServer() {
  destroy();
}

std::string TestServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

void TestServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  if (server_)
    server_->shutdown(deadline);
}

Result<void> TestServer::served() {
  // Invalid when listening failed, and also after a first call, since get() empties the future.
  if (!result_.valid())
    return fail("not serving");
  return result_.get();
}

// A repeated call, such as the destructor's, finds nothing left to stop.
void TestServer::destroy() {
  if (server_)
    server_->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  if (thread_.joinable())
    thread_.join();
  server_.reset();
}

} // namespace zuvo::test
