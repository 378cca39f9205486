#include "platform/platform.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zuvo::platform {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// Process-wide, as signal dispositions are: a handler may run on any thread at any moment, even
// while a StopSignals is being destroyed, so the pipe it writes to is never closed.
int wakeRead = -1;
int wakeWrite = -1;
std::atomic<int> firstSignal{0}; // 0 until a signal is queued; later ones find it taken
struct sigaction previous[kSignals.size()];

static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

extern "C" void onSignal(int sig) {
  int expected = 0;
  if (!firstSignal.compare_exchange_strong(expected, sig))
    return;
  const int savedErrno = errno;
  const char byte = 1;
  (void)!::write(wakeWrite, &byte, 1);
  errno = savedErrno;
}

// Non-blocking at both ends: the handler must never block, and the destructor drains a byte
// that nobody waited for without knowing whether one is there.
bool openWakePipe() {
  if (wakeRead >= 0)
    return true;
  int fds[2];
  if (::pipe(fds) != 0)
    return false;
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  wakeRead = fds[0];
  wakeWrite = fds[1];
  return true;
}

void drainWakePipe() {
  char buf[16];
  while (wakeRead >= 0 && (::read(wakeRead, buf, sizeof buf) > 0 || errno == EINTR)) {
  }
}

} // namespace

StopSignals::StopSignals() {
  openWakePipe();
  drainWakePipe();
  firstSignal = 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART; // other threads' blocking calls go on undisturbed
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &sa, &previous[i]);
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &previous[i], nullptr);
}

StopSignal StopSignals::wait() {
  if (wakeRead < 0) {
    // No descriptor was left for the pipe: look at the queue now and then instead.
    const timespec tenth{0, 100'000'000};
    while (firstSignal.load() == 0)
      ::nanosleep(&tenth, nullptr);
  }
  while (firstSignal.load() == 0) {
    pollfd p{wakeRead, POLLIN, 0};
    ::poll(&p, 1, -1);
    drainWakePipe();
  }
  return firstSignal.load() == SIGINT ? StopSignal::Interrupt : StopSignal::Terminate;
}

} // namespace zuvo::platform
