/*
 * Returns the listener already open, so the port found stays held; start above end goes straight
 * to the error.
 */
#include "agent/listen_range.hpp"

#include <string>

namespace zuvo::agent {

Result<http::Listener> listenRange(int start, int end) {
  for (int port = start; port <= end; ++port) {
    if (auto listener = http::listenTCP(port))
      return listener;
  }
  return fail("no encontré un puerto libre entre " + std::to_string(start) + " y " +
              std::to_string(end));
}

} // namespace zuvo::agent
