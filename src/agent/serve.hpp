#pragma once

#include "agent/agent.hpp"
#include "http/handler.hpp"
#include "http/server.hpp"

namespace zuvo::agent {

// The two servers' settings: handshake, header and idle time limits, and the header size limit.
// Neither server limits the time to read a body or to write a reply.
http::ServerLimits setupServerLimits();
http::ServerLimits appServerLimits();

// Finds the two ports, starts both servers, opens the setup page in the browser, prints the
// banner and serves until the first interrupt or termination signal; then shuts both servers
// down within one 3-second grace. Returns the process's exit status.
int serveUntilStopped(Agent& agent, http::Handler setupHandler, http::Handler appHandler);

// The console banner's six lines, each ending in a line feed.
std::string banner(const Agent& agent);

} // namespace zuvo::agent
