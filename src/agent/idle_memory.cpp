#include "agent/idle_memory.hpp"

#include "platform/platform.hpp"

#include <chrono>
#include <optional>

namespace zuvo::agent {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// How often the CPU time is looked at. A release a few seconds after the work ends is soon
// enough, and the look itself costs a system call.
constexpr auto kPeriod = std::chrono::seconds(5);
// Quiet: less CPU than this in a whole period (an idle agent spends next to none; a transfer at
// Wi-Fi rates, tens of milliseconds a second).
constexpr microseconds kQuiet = milliseconds(10);
// Worth a release: at least this much CPU since the last one. Keeps a quiet agent from releasing
// again and again for the crumbs of its own timers.
constexpr microseconds kWork = milliseconds(5);

} // namespace

IdleMemoryRelease::IdleMemoryRelease() : thread_([this] { watch(); }) {}

IdleMemoryRelease::~IdleMemoryRelease() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void IdleMemoryRelease::watch() {
  microseconds lastLook = platform::processCpuTime();
  std::optional<microseconds> lastRelease; // none yet: start-up counts as work
  std::unique_lock lock(mu_);
  while (!cv_.wait_for(lock, kPeriod, [this] { return stop_; })) {
    const microseconds now = platform::processCpuTime();
    const bool quiet = now - lastLook < kQuiet;
    const bool worked = !lastRelease || now - *lastRelease >= kWork;
    if (quiet && worked) {
      platform::releaseIdleMemory();
      lastRelease = platform::processCpuTime(); // the release's own work is not work to release
    }
    lastLook = platform::processCpuTime();
  }
}

} // namespace zuvo::agent
