/*
 * Takes the resident page count, the second number in statm, and scales it to bytes; the sanitizer
 * answer is fixed at compile time.
 */
#include "support/engine/memory.hpp"

#include <fstream>
#include <unistd.h>

namespace zuvo::test {

std::int64_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  if (!(in >> size >> resident))
    return 0;
  return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

} // namespace zuvo::test
