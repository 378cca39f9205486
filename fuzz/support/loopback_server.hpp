// The engine's server on a free port of 127.0.0.1 only, serving on a thread of its own, for the
// targets that send their inputs through real sockets. Nothing outside this machine can reach it.
#pragma once

#include "http/handler.hpp"
#include "http/server.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace zuvo::fuzz {

// Counts the handlers that run, and those of them that wait for request bytes, so that a target
// knows when the server has done all it can with an input.
class HandlerGauge {
public:
  // The handler, counted.
  http::Handler wrap(http::Handler next);

  int running() const { return running_.load(); }
  int waitingForBody() const { return waiting_.load(); }
  // Every running handler waits for request bytes that only the client could send.
  bool stalled() const { return running_.load() == waiting_.load(); }

private:
  class CountingBody;
  std::atomic<int> running_{0};
  std::atomic<int> waiting_{0};
};

// An ECDSA key and a self-signed certificate for 127.0.0.1 in a temporary folder.
class FuzzCert {
public:
  FuzzCert();
  http::TlsFiles files() const;

private:
  std::filesystem::path dir_;
};

class LoopbackServer {
public:
  // With TLS files, the server speaks TLS (HTTP/1.1, and HTTP/2 by ALPN).
  LoopbackServer(http::Handler handler, http::ServerLimits limits,
                 std::optional<http::TlsFiles> tls = std::nullopt);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Blocks until the handlers have all returned, or the time is up; false then.
bool waitUntilIdle(const HandlerGauge& gauge, std::chrono::milliseconds limit);

} // namespace zuvo::fuzz
