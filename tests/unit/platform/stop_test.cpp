#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zuvo::platform {
namespace {

constexpr int kSawInterrupt = 10;
constexpr int kSawTerminate = 20;

// The signals go to a forked copy of the test, so that a fault kills the copy and not the runner.
// The copy raises each signal at itself, waits, then raises SIGINT once more: the handlers must
// still be in place after the first signal, so that a second Ctrl+C cannot cut the grace short.
// Only async-signal-safe calls run in the copy.
int statusAfter(const std::vector<int>& signals) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    StopSignals stop;
    for (int sig : signals)
      ::kill(::getpid(), sig);
    const StopSignal got = stop.wait();
    ::kill(::getpid(), SIGINT);
    ::_exit(got == StopSignal::Interrupt ? kSawInterrupt : kSawTerminate);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(StopSignals, MapsSignalsAndKeepsOnlyTheFirst) {
  struct Row {
    std::vector<int> signals;
    int want;
  } rows[] = {
      {{SIGINT}, kSawInterrupt},          {{SIGTERM}, kSawTerminate},
      {{SIGHUP}, kSawTerminate},          {{SIGINT, SIGINT, SIGTERM}, kSawInterrupt},
      {{SIGTERM, SIGINT}, kSawTerminate}, {{SIGHUP, SIGINT, SIGINT}, kSawTerminate},
  };
  for (const Row& row : rows) {
    const int status = statusAfter(row.signals);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), row.want) << row.signals.front();
  }
}

TEST(StopSignals, WaitsForASignalFromAnotherProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    StopSignals stop;
    const char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::_exit(stop.wait() == StopSignal::Terminate ? kSawTerminate : kSawInterrupt);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kSawTerminate);
}

TEST(StopSignals, GivesTheEarlierTreatmentBackWhenDestroyed) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    { StopSignals stop; }
    ::kill(::getpid(), SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

} // namespace
} // namespace zuvo::platform
