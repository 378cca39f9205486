#include "http/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zuvo::http {
namespace {

using namespace std::chrono_literals;

// Whether the kernel still has the thread of this process with that id.
bool threadAlive(pid_t tid) {
  std::error_code ec;
  return std::filesystem::exists("/proc/self/task/" + std::to_string(tid), ec);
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
    const auto tids = std::make_shared<std::vector<pid_t>>();
    const auto mu = std::make_shared<std::mutex>();
    for (std::ptrdiff_t i = 0; i < n; ++i)
      pool.run([started, tids, mu, released = released_] {
        {
          std::lock_guard lock(*mu);
          tids->push_back(::gettid());
        }
        started->count_down();
        released.wait();
      });
    started->wait();
    std::lock_guard lock(*mu);
    tids_ = *tids;
  }
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;
  ~HeldThreads() { release(); }

  void release() {
    if (!std::exchange(done_, true))
      release_.set_value();
  }
  // The kernel's ids of the threads that ran the tasks.
  const std::vector<pid_t>& tids() const { return tids_; }

private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::vector<pid_t> tids_;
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

TEST(BlockingPool, ABurstOfBlockingTasksGetsAThreadEach) {
  BlockingPool pool;
  // Queued faster than any thread starts: the first thread on its way must wake the next one
  // for the rest, or the tasks would wait behind each other for good.
  HeldThreads burst(pool, 16);
  std::vector<pid_t> tids = burst.tids();
  std::sort(tids.begin(), tids.end());
  EXPECT_EQ(std::unique(tids.begin(), tids.end()), tids.end()) << "two tasks shared a thread";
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

TEST(BlockingPool, IdleThreadsLeave) {
  BlockingPool pool(512, 50ms);
  HeldThreads four(pool, 4);
  ASSERT_EQ(four.tids().size(), 4u);
  for (const pid_t tid : four.tids())
    EXPECT_TRUE(threadAlive(tid)) << tid;
  four.release();
  for (const pid_t tid : four.tids())
    EXPECT_TRUE(eventually([&] { return !threadAlive(tid); })) << "thread " << tid << " stayed";
  // And the pool still works afterwards.
  EXPECT_NE(idOfTheThreadThatRuns(pool), std::thread::id());
}

} // namespace
} // namespace zuvo::http
