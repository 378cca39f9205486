#include "platform/platform.hpp"

namespace zuvo::platform {

// Terminals here take the bytes as the locale says, and that is UTF-8 almost everywhere; there is
// no code page to set.
void useUtf8Console() {}

} // namespace zuvo::platform
