#include "http/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zuvo::http {
namespace {

using namespace std::chrono_literals;

std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

template <class Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Tasks that each hold a pool thread, all running once made, until release (or the end).
class HeldThreads {
public:
  HeldThreads(BlockingPool& pool, std::ptrdiff_t n) {
    // The tasks hold what they touch: a task may still be in count_down when wait returns.
    const auto started = std::make_shared<std::latch>(n);
    for (std::ptrdiff_t i = 0; i < n; ++i)
      pool.run([started, released = released_] {
        started->count_down();
        released.wait();
      });
    started->wait();
  }
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;
  ~HeldThreads() { release(); }

  void release() {
    if (!std::exchange(done_, true))
      release_.set_value();
  }

private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool done_ = false;
};

// Runs a task and gives the id of the thread that ran it. The promise stays with the task: the
// task may still be inside set_value when get returns.
std::thread::id idOfTheThreadThatRuns(BlockingPool& pool) {
  const auto ran = std::make_shared<std::promise<std::thread::id>>();
  auto id = ran->get_future();
  pool.run([ran] { ran->set_value(std::this_thread::get_id()); });
  return id.get();
}

TEST(BlockingPool, ABlockedTaskHoldsUpNoOther) {
  BlockingPool pool;
  HeldThreads blocked(pool, 1);
  // Shared with the tasks: the last may still be in count_down when the test sees zero.
  const auto othersDone = std::make_shared<std::latch>(20);
  for (int i = 0; i < 20; ++i)
    pool.run([othersDone] { othersDone->count_down(); });
  EXPECT_TRUE(eventually([&] { return othersDone->try_wait(); }));
}

TEST(BlockingPool, PastTheCapTasksWaitForAThread) {
  BlockingPool pool(2);
  HeldThreads both(pool, 2);
  std::atomic<bool> thirdRan{false};
  pool.run([&] { thirdRan = true; });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(thirdRan.load()) << "a third thread was started past the cap";
  both.release();
  EXPECT_TRUE(eventually([&] { return thirdRan.load(); }));
}

TEST(BlockingPool, TheThreadIdleTheShortestTimeTakesTheNextTask) {
  BlockingPool pool;
  // Three threads, freed one after the other: the last one freed runs every next task.
  std::vector<std::promise<void>> releases(3);
  const auto allStarted = std::make_shared<std::latch>(3);
  std::mutex mu;
  std::vector<std::thread::id> ids(3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::shared_future<void> released = releases[i].get_future().share();
    pool.run([&, i, released, allStarted] {
      {
        std::lock_guard lock(mu);
        ids[i] = std::this_thread::get_id();
      }
      allStarted->count_down();
      released.wait();
    });
  }
  allStarted->wait();
  for (auto& r : releases) {
    r.set_value();
    std::this_thread::sleep_for(50ms); // each goes idle in turn
  }
  for (int i = 0; i < 5; ++i) {
    const std::thread::id id = idOfTheThreadThatRuns(pool);
    std::lock_guard lock(mu);
    EXPECT_EQ(id, ids[2]) << "task " << i;
    std::this_thread::sleep_for(10ms); // back to idle before the next task
  }
}

// The process's thread count once it has stopped changing: threads of pools that earlier tests
// destroyed may still be on their way out.
std::size_t settledThreadCount() {
  std::size_t last = threadsOfThisProcess();
  for (;;) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = threadsOfThisProcess();
    if (now == last)
      return now;
    last = now;
  }
}

TEST(BlockingPool, IdleThreadsLeave) {
  const std::size_t before = settledThreadCount();
  BlockingPool pool(512, 50ms);
  HeldThreads four(pool, 4);
  EXPECT_EQ(threadsOfThisProcess(), before + 4);
  four.release();
  EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() == before; }))
      << threadsOfThisProcess() << " threads, " << before << " before";
  // And the pool still works afterwards.
  EXPECT_NE(idOfTheThreadThatRuns(pool), std::thread::id());
}

} // namespace
} // namespace zuvo::http
