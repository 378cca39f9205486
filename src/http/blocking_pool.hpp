// Threads for handlers off the I/O threads: a server's IoThreads hand them the handlers that find
// every one of its threads busy. Handlers may block for minutes (a desktop dialog): each task
// gets an idle thread (the one idle the shortest time), or a new one while under the cap. Of a
// burst of tasks the caller wakes only the first thread; each thread that takes a task wakes the
// next one for the rest before it runs its own, so a task that blocks holds up no other, and the
// I/O thread is spared most of the wake-ups. Idle threads are reused and leave after a while
// without work. Threads are detached and hold the pool's state themselves, so a handler still
// blocked in user code when the server is destroyed finishes on its own later.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zuvo::http {

class BlockingPool {
public:
  explicit BlockingPool(std::size_t maxThreads = 512,
                        std::chrono::milliseconds idleExit = std::chrono::seconds(30));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the task; it starts at once unless the cap is reached, then when a thread frees up.
  void run(std::function<void()> task);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace zuvo::http
