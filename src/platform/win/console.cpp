#include "platform/platform.hpp"

#include <windows.h>

namespace zuvo::platform {

// The banner's accented letters and dashes are written as UTF-8 bytes; the console shows them as
// such only under code page 65001. Programs that the agent starts share the console and so the
// code page: PowerShell then writes its standard output in UTF-8 too (see pickFiles).
void useUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

} // namespace zuvo::platform
