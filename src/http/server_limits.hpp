// The time and size limits of one server. They are plain values, so that the engine's own tests
// can use short time limits while the agent passes its constants.
#pragma once

#include <chrono>
#include <cstddef>

namespace zuvo::http {

struct ServerLimits {
  // A zero duration means no limit.
  std::chrono::milliseconds tlsHandshake{0};
  std::chrono::milliseconds readHeader{0}; // the first request's header, from accept (after TLS)
  std::chrono::milliseconds idle{0};       // between requests on a kept-alive connection
  std::size_t maxHeaderBytes = 1 << 20;
};

} // namespace zuvo::http
