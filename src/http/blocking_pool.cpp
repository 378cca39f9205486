#include "http/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zuvo::http {

struct BlockingPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t maxThreads;
  std::chrono::milliseconds idleExit;
  bool closed = false;
};

namespace {

void work(const std::shared_ptr<BlockingPool::State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    ++s->idle;
    const bool woken =
        s->cv.wait_for(lock, s->idleExit, [&] { return !s->tasks.empty() || s->closed; });
    --s->idle;
    if (s->tasks.empty()) {
      if (s->closed || !woken)
        break;
      continue;
    }
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr; // whatever the task held goes before the lock is taken again
    lock.lock();
  }
  --s->threads;
}

} // namespace

BlockingPool::BlockingPool(std::size_t maxThreads, std::chrono::milliseconds idleExit)
    : state_(std::make_shared<State>()) {
  state_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
  state_->idleExit = idleExit;
}

BlockingPool::~BlockingPool() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->cv.notify_all();
}

void BlockingPool::run(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  state_->tasks.push_back(std::move(task));
  if (state_->tasks.size() > state_->idle && state_->threads < state_->maxThreads) {
    try {
      std::thread([s = state_] { work(s); }).detach();
      ++state_->threads;
    } catch (const std::system_error&) {
      // No new thread now: the task waits for one that is already running to free up.
    }
  }
  state_->cv.notify_one();
}

} // namespace zuvo::http
