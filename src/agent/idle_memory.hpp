#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zuvo::agent {

// While it lives, a thread watches the agent's CPU time and, once the agent has gone quiet after
// start-up or after some work, gives back to the system the memory that work left resident
// (platform::releaseIdleMemory): the agent mostly waits, for hours, between transfers.
class IdleMemoryRelease {
public:
  IdleMemoryRelease();
  ~IdleMemoryRelease();
  IdleMemoryRelease(const IdleMemoryRelease&) = delete;
  IdleMemoryRelease& operator=(const IdleMemoryRelease&) = delete;

private:
  void watch();

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

} // namespace zuvo::agent
