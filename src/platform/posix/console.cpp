#include "platform/platform.hpp"

namespace zuvo::platform {

// Terminals here take the bytes as the locale says, and that is UTF-8 almost everywhere; there is
// no code page to set.
void useUtf8Console() {}

// Standard output has no text mode here, and the terminal nothing to give back.
Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;
void restoreConsole() {}

} // namespace zuvo::platform
