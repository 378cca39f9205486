#include "platform/platform.hpp"

#include <sys/resource.h>

#ifdef __APPLE__
#include <algorithm>
#include <climits>
#endif

namespace zuvo::platform {

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
    return;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
#ifdef __APPLE__
  // macOS reports an unlimited hard limit but refuses a soft limit above OPEN_MAX.
  raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, OPEN_MAX);
#endif
  // A refusal leaves the limit the process started with, which still serves a home network.
  (void)::setrlimit(RLIMIT_NOFILE, &raised);
}

} // namespace zuvo::platform
