#include "http/blocking_pool.hpp"

#include "http/thread_crypto.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zuvo::http {

namespace {

// One thread's slot: an idle thread waits on its own condition variable until it is woken, so a
// wake-up reaches exactly the thread that was picked.
struct Worker {
  std::condition_variable cv;
  bool woken = false; // under the pool's mutex
};

} // namespace

struct BlockingPool::State {
  std::mutex mu;
  std::deque<std::function<void()>> tasks; // not yet taken by a thread
  // The idle threads, the one that went idle last at the back: it is woken for the next task,
  // while its stack and the handler's data are still in its core's cache, and the threads at
  // the front are left to leave after idleExit.
  std::vector<std::shared_ptr<Worker>> idle;
  // Threads woken or started that have not yet looked at the queue. While one is on its way, a
  // new task wakes nobody: that thread takes a task and, if more wait, wakes the next thread
  // itself. So the I/O thread pays for one wake-up per burst of requests rather than one per
  // request, and the rest are paid by handler threads, which have time to spare.
  std::size_t waking = 0;
  std::size_t threads = 0;
  std::size_t maxThreads;
  std::chrono::milliseconds idleExit;
  bool closed = false;
  std::condition_variable idleGone; // the destructor waits here for the idle threads to leave
};

namespace {

using StatePtr = std::shared_ptr<BlockingPool::State>;

void work(const StatePtr& s, const std::shared_ptr<Worker>& self);

// Picks the thread for the next queued task, under the pool's mutex: the idle thread that went
// idle last, or a new one while under the cap. The caller notifies what it returns once it has
// released the mutex, so that the woken thread finds it free.
std::shared_ptr<Worker> wakeOne(const StatePtr& s) {
  if (!s->idle.empty()) {
    std::shared_ptr<Worker> w = std::move(s->idle.back());
    s->idle.pop_back();
    w->woken = true;
    ++s->waking;
    return w;
  }
  if (s->threads < s->maxThreads) {
    auto w = std::make_shared<Worker>();
    try {
      std::thread([s, w] { work(s, w); }).detach();
    } catch (const std::system_error&) {
      return nullptr; // the task waits for a thread that is already running to free up
    }
    ++s->threads;
    ++s->waking;
  }
  return nullptr;
}

void notify(const std::shared_ptr<Worker>& w) {
  if (w)
    w->cv.notify_one();
}

// Runs in each thread, which starts as one that is on its way (counted in waking).
void work(const StatePtr& s, const std::shared_ptr<Worker>& self) {
  std::unique_lock lock(s->mu);
  --s->waking;
  for (;;) {
    if (!s->tasks.empty()) {
      std::function<void()> task = std::move(s->tasks.front());
      s->tasks.pop_front();
      // More waiting and nobody on the way: wake the next thread before this task runs, in case
      // it blocks.
      std::shared_ptr<Worker> next;
      if (!s->tasks.empty() && s->waking == 0)
        next = wakeOne(s);
      lock.unlock();
      notify(next);
      task();
      task = nullptr; // whatever the task held goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (s->closed) {
      releaseThreadCrypto();
      break;
    }
    s->idle.push_back(self);
    self->cv.wait_for(lock, s->idleExit, [&] { return self->woken || s->closed; });
    if (self->woken) {
      self->woken = false; // wakeOne took us off the idle list
      --s->waking;
      continue;
    }
    releaseThreadCrypto();
    std::erase(s->idle, self);
    if (s->closed)
      s->idleGone.notify_all();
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
  std::unique_lock lock(state_->mu);
  state_->closed = true;
  for (const auto& w : state_->idle)
    w->cv.notify_one();
  // Idle threads leave at once; threads still in a task finish it on their own later.
  state_->idleGone.wait(lock, [&] { return state_->idle.empty(); });
}

void BlockingPool::run(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  state_->tasks.push_back(std::move(task));
  if (state_->waking > 0)
    return; // a thread on its way takes it, or wakes the next one for it
  std::shared_ptr<Worker> next = wakeOne(state_);
  lock.unlock();
  notify(next);
}

} // namespace zuvo::http
