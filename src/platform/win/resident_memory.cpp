#include "platform/platform.hpp"

#include <cstdint>
#include <windows.h>

namespace zuvo::platform {

// Windows' own way to trim a process: every page leaves its working set for the standby list,
// from which the next touch takes it back without reading the disk.
void releaseIdleMemory() {
  (void)::HeapCompact(::GetProcessHeap(), 0);
  (void)::SetProcessWorkingSetSize(::GetCurrentProcess(), static_cast<SIZE_T>(-1),
                                   static_cast<SIZE_T>(-1));
}

std::chrono::microseconds processCpuTime() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
    return {};
  const auto ticks = [](const FILETIME& f) {
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  // FILETIME counts 100-nanosecond intervals.
  return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
}

} // namespace zuvo::platform
