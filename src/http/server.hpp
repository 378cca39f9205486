// A server over a socket that is already listening (listener.hpp), plain or TLS (HTTP/1.1, and
// HTTP/2 when the client negotiates "h2" by ALPN), within the limits it is given
// (server_limits.hpp).
#pragma once

#include "base/result.hpp"
#include "http/handler.hpp"
#include "http/listener.hpp"
#include "http/server_limits.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zuvo::http {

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
