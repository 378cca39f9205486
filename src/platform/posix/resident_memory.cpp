#include "platform/platform.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/mman.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zuvo::platform {
namespace {

struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  bool writable = false;
  bool fileBacked = false;
  bool copied = true; // some page was written (copied on write): dropping it would lose that
};

// Only a mapping of a file that nobody can write, and whose pages all still hold the file's own
// bytes, is dropped: the next touch maps the same page of the file again (it stays in the page
// cache), so nothing is lost. Relocated data and everything anonymous stay.
void drop(const Mapping& m) {
  if (m.fileBacked && !m.writable && !m.copied && m.end > m.begin)
    (void)::madvise(reinterpret_cast<void*>(m.begin), m.end - m.begin, MADV_DONTNEED);
}

} // namespace

void releaseIdleMemory() {
#ifdef __GLIBC__
  // The free pages of every malloc arena, not only those at the top of the main heap.
  (void)::malloc_trim(0);
#endif
  std::ifstream smaps("/proc/self/smaps");
  Mapping m;
  std::string line;
  constexpr std::string_view kAnonymous = "Anonymous:";
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0, end = 0, inode = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s %*s %*s %llu", &begin, &end, perms, &inode) == 4) {
      drop(m);
      m = Mapping{begin, end, perms[1] == 'w', inode != 0, false};
    } else if (line.starts_with(kAnonymous)) {
      unsigned long long kb = 0;
      m.copied = std::sscanf(line.c_str() + kAnonymous.size(), "%llu", &kb) != 1 || kb != 0;
    }
  }
  drop(m);
}

std::chrono::microseconds processCpuTime() {
  timespec t{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
    return {};
  return std::chrono::seconds(t.tv_sec) +
         std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(t.tv_nsec));
}

} // namespace zuvo::platform
