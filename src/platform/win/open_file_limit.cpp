#include "platform/platform.hpp"

namespace zuvo::platform {

// Sockets and file handles on Windows are limited only by memory; the C runtime's own stream
// limit (_setmaxstdio) concerns FILE streams, which the agent does not keep open.
void raiseOpenFileLimit() {}

} // namespace zuvo::platform
