#include "http/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zuvo::http {

namespace {

// One thread's slot: an idle thread waits on its own condition variable until a task is put
// here for it, so a task wakes exactly the thread it was given to.
struct Worker {
  std::condition_variable cv;
  std::function<void()> task; // under the pool's mutex
};

} // namespace

struct BlockingPool::State {
  std::mutex mu;
  std::deque<std::function<void()>> tasks; // waiting for a thread: the cap is reached
  // The idle threads, the one that went idle last at the back: it is handed the next task,
  // while its stack and the handler's data are still in its core's cache, and the threads at
  // the front are left to leave after idleExit.
  std::vector<std::shared_ptr<Worker>> idle;
  std::size_t threads = 0;
  std::size_t maxThreads;
  std::chrono::milliseconds idleExit;
  bool closed = false;
};

namespace {

void work(const std::shared_ptr<BlockingPool::State>& s, std::function<void()> task) {
  const auto self = std::make_shared<Worker>();
  std::unique_lock lock(s->mu, std::defer_lock);
  for (;;) {
    task();
    task = nullptr; // whatever the task held goes before the lock is taken again
    lock.lock();
    if (!s->tasks.empty()) {
      task = std::move(s->tasks.front());
      s->tasks.pop_front();
      lock.unlock();
      continue;
    }
    if (s->closed)
      break;
    s->idle.push_back(self);
    self->cv.wait_for(lock, s->idleExit, [&] { return self->task || s->closed; });
    if (self->task) {
      task = std::move(self->task); // run took us off the idle list
      self->task = nullptr;
      lock.unlock();
      continue;
    }
    std::erase(s->idle, self);
    break;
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
  for (const auto& w : state_->idle)
    w->cv.notify_one();
}

void BlockingPool::run(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  if (!state_->idle.empty()) {
    std::shared_ptr<Worker> w = std::move(state_->idle.back());
    state_->idle.pop_back();
    w->task = std::move(task);
    lock.unlock(); // the woken thread finds the mutex free
    w->cv.notify_one();
    return;
  }
  if (state_->threads < state_->maxThreads) {
    // Held apart from the thread's callable, so that a thread that cannot start loses nothing.
    auto held = std::make_shared<std::function<void()>>(std::move(task));
    try {
      std::thread([s = state_, held] { work(s, std::move(*held)); }).detach();
      ++state_->threads;
      return;
    } catch (const std::system_error&) {
      // No new thread now: the task waits for one that is already running to free up.
      task = std::move(*held);
    }
  }
  state_->tasks.push_back(std::move(task));
}

} // namespace zuvo::http
