#pragma once

#include "base/result.hpp"
#include "http/listener.hpp"

namespace zuvo::agent {

// The first port from start to end (both included) where listening on all local addresses
// succeeds; a failure of any kind moves on to the next port.
Result<http::Listener> listenRange(int start, int end);

} // namespace zuvo::agent
