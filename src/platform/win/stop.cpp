#include "platform/platform.hpp"

#include <atomic>
#include <windows.h>

namespace zuvo::platform {
namespace {

// Process-wide, as the console's handler list is. Windows calls the handler on a thread of its
// own, so it may run at any time, even while a StopSignals is destroyed: the event is never closed.
enum Queued : int { kNone = 0, kInterrupt = 1, kTerminate = 2 };
std::atomic<int> firstSignal{kNone};
HANDLE wake = nullptr; // manual-reset event, set by the first signal

BOOL WINAPI onControl(DWORD type) {
  int kind = kNone;
  switch (type) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
    kind = kInterrupt;
    break;
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    kind = kTerminate;
    break;
  default:
    return FALSE;
  }
  int expected = kNone;
  if (firstSignal.compare_exchange_strong(expected, kind) && wake != nullptr)
    ::SetEvent(wake);
  // For these three, Windows ends the process as soon as the handler returns. Holding on lets the
  // main thread run the graceful shutdown and exit by itself, which ends this thread too; Windows
  // allows some seconds (5 for a closed console) before it ends the process anyway.
  if (kind == kTerminate)
    ::Sleep(INFINITE);
  return TRUE; // handled: a second Ctrl+C does not end the process either
}

} // namespace

StopSignals::StopSignals() {
  if (wake == nullptr)
    wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake != nullptr)
    ::ResetEvent(wake);
  firstSignal = kNone;
  ::SetConsoleCtrlHandler(onControl, TRUE);
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(onControl, FALSE);
}

StopSignal StopSignals::wait() {
  if (wake != nullptr) {
    ::WaitForSingleObject(wake, INFINITE);
  } else {
    while (firstSignal.load() == kNone)
      ::Sleep(100); // no event could be made: look now and then
  }
  return firstSignal.load() == kInterrupt ? StopSignal::Interrupt : StopSignal::Terminate;
}

} // namespace zuvo::platform
