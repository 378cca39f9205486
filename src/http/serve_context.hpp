// What every session of one server shares: the settings, the handler, the threads that run it and
// the set of open connections. The server owns it and outlives every session.
#pragma once

#include "http/connection.hpp"
#include "http/handler.hpp"
#include "http/io_threads.hpp"
#include "http/server_limits.hpp"

#include <memory>

namespace zuvo::http {

struct ServeContext {
  ServerLimits limits;
  std::shared_ptr<const Handler> handler; // tasks on the pool hold it too
  IoThreads& threads;
  ConnectionSet& connections;
  bool tls = false;
};

} // namespace zuvo::http
