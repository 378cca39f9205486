#pragma once

#include "agent/agent.hpp"
#include "http/handler.hpp"

namespace zuvo::agent {

// The two servers' route trees, each wrapped once by securityHeaders. Routes name no method.
http::Handler setupRoutes(Agent& a);
http::Handler appRoutes(Agent& a);

} // namespace zuvo::agent
