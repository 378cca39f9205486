#pragma once

#include "http/json_reply.hpp"

namespace zuvo {

// Every API reply goes through the HTTP layer's jsonOut, which the subsystems' handlers share.
using http::jsonOut;

} // namespace zuvo
