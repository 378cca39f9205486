#include "http/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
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
  HeldThreads(BlockingPool& pool, std::ptrdiff_t n) : started_(n) {
    for (std::ptrdiff_t i = 0; i < n; ++i)
      pool.run([this, released = released_] {
        started_.count_down(); // the last touch of this object
        released.wait();
      });
    started_.wait();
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
  std::latch started_;
  bool done_ = false;
};

TEST(BlockingPool, ABlockedTaskHoldsUpNoOther) {
  BlockingPool pool;
  HeldThreads blocked(pool, 1);
  std::latch othersDone(20);
  for (int i = 0; i < 20; ++i)
    pool.run([&] { othersDone.count_down(); });
  EXPECT_TRUE(eventually([&] { return othersDone.try_wait(); }));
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
  std::latch allStarted(3);
  std::mutex mu;
  std::vector<std::thread::id> ids(3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::shared_future<void> released = releases[i].get_future().share();
    pool.run([&, i, released] {
      {
        std::lock_guard lock(mu);
        ids[i] = std::this_thread::get_id();
      }
      allStarted.count_down();
      released.wait();
    });
  }
  allStarted.wait();
  for (auto& r : releases) {
    r.set_value();
    std::this_thread::sleep_for(50ms); // each goes idle in turn
  }
  for (int i = 0; i < 5; ++i) {
    std::promise<std::thread::id> ran;
    pool.run([&] { ran.set_value(std::this_thread::get_id()); });
    const std::thread::id id = ran.get_future().get();
    std::lock_guard lock(mu);
    EXPECT_EQ(id, ids[2]) << "task " << i;
    std::this_thread::sleep_for(10ms); // back to idle before the next task
  }
}

TEST(BlockingPool, IdleThreadsLeave) {
  const std::size_t before = threadsOfThisProcess();
  BlockingPool pool(512, 50ms);
  HeldThreads four(pool, 4);
  EXPECT_EQ(threadsOfThisProcess(), before + 4);
  four.release();
  EXPECT_TRUE(eventually([&] { return threadsOfThisProcess() == before; }))
      << threadsOfThisProcess() << " threads, " << before << " before";
  // And the pool still works afterwards.
  std::promise<void> ran;
  pool.run([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

} // namespace
} // namespace zuvo::http
