#include "platform/platform.hpp"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zuvo::platform {
namespace {

// The code pages found at start; 0 when there is nothing to give back (no console, or given
// back already). Atomic, since the stop path may run on another thread than the one that made
// the Utf8Console.
std::atomic<UINT> savedOutput{0};
std::atomic<UINT> savedInput{0};

} // namespace

// The banner's accented letters and dashes are written as UTF-8 bytes; the console shows them as
// such only under code page 65001. Programs that the agent starts share the console and so the
// code page: PowerShell then writes its standard output in UTF-8 too (see pickFiles).
void useUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

Utf8Console::Utf8Console() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // Both are 0 for a process without a console.
  savedOutput = ::GetConsoleOutputCP();
  savedInput = ::GetConsoleCP();
  useUtf8Console();
}

Utf8Console::~Utf8Console() {
  restoreConsole();
}

void restoreConsole() {
  if (const UINT cp = savedOutput.exchange(0); cp != 0)
    ::SetConsoleOutputCP(cp);
  if (const UINT cp = savedInput.exchange(0); cp != 0)
    ::SetConsoleCP(cp);
}

} // namespace zuvo::platform
