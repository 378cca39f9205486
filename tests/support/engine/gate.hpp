// A one-way signal between a test and a handler thread: closed until opened, then open for good.
// Waits are bounded, so a broken server fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zuvo::test {

class Gate {
public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }
  bool isOpen() {
    std::lock_guard lock(mu_);
    return open_;
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

} // namespace zuvo::test
