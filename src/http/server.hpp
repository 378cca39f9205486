// A server over a socket that is already listening, plain or TLS (HTTP/1.1, and HTTP/2 when the
// client negotiates "h2" by ALPN). Settings are plain values, so the engine's own tests can use
// short time limits while the agent passes its constants.
#pragma once

#include "base/result.hpp"
#include "http/handler.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace zuvo::http {

// A listening TCP socket on all local addresses (IPv6 and IPv4 where the system has them).
class Listener {
public:
  Listener();
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();
  int port() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Listens on every local address at the port; 0 picks a free port.
Result<Listener> listenTCP(int port);

struct ServerLimits {
  // A zero duration means no limit.
  std::chrono::milliseconds tlsHandshake{0};
  std::chrono::milliseconds readHeader{0}; // the first request's header, from accept (after TLS)
  std::chrono::milliseconds idle{0};       // between requests on a kept-alive connection
  std::size_t maxHeaderBytes = 1 << 20;
};

// PEM files read when serving begins.
struct TlsFiles {
  std::string certChainPath;
  std::string keyPath;
};

class Server {
public:
  Server(Handler handler, ServerLimits limits, std::optional<TlsFiles> tls = std::nullopt);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves connections on the listener until shutdown. Returns success when a shutdown ended
  // it, or the error that stopped it (for example unreadable certificate files).
  Result<void> serve(Listener listener);

  // Stops accepting, closes idle connections and waits for requests in progress, returning by
  // the deadline at the latest; what still runs then is cut off.
  void shutdown(std::chrono::steady_clock::time_point deadline);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace zuvo::http
