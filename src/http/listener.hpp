// A listening TCP socket, made apart from the server that serves on it, so that the caller can
// try ports until one is free before a server exists.
#pragma once

#include "base/result.hpp"

#include <memory>

namespace zuvo::http {

// A listening TCP socket on all local addresses (IPv6 and IPv4 where the system has them).
class Listener {
public:
  Listener();
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();
  int port() const;

  struct Impl; // listener_impl.hpp: what the engine sees of it
  std::unique_ptr<Impl> impl;
};

// Listens on every local address at the port; 0 picks a free port.
Result<Listener> listenTCP(int port);

} // namespace zuvo::http
