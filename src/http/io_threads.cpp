#include "http/io_threads.hpp"

#include "http/failure_log.hpp"
#include "http/thread_crypto.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zuvo::http {

namespace {

using Clock = std::chrono::steady_clock;

// How long a handler may keep the last loop thread before another thread takes the loop, and how
// often the watcher looks. A small request's handler takes some tens of microseconds.
constexpr auto kHandOffAfter = std::chrono::milliseconds(1);
constexpr auto kWatchTick = std::chrono::milliseconds(1);
// The watcher sleeps once no handler has started for this many ticks. While it sleeps, a handler
// that takes the last loop thread wakes it: a busy server would pay that wake-up per request,
// an idle one pays it per request instead of the ticks.
constexpr int kIdleTicksBeforeSleep = 10;

std::int64_t nowTicks() {
  return Clock::now().time_since_epoch().count();
}

// One loop thread's own state.
struct Slot {
  explicit Slot(IoThreads::State& s) : state(s) {}
  IoThreads::State& state;
  std::function<void()> pending;      // the handler to run once the current completion returns
  std::atomic<std::int64_t> since{0}; // when its handler started (Clock ticks); 0 while none runs
  std::condition_variable cv;         // it stands by here
  bool called = false;                // called back into the loop (under the state's mutex)
};

thread_local Slot* tlSlot = nullptr;

} // namespace

struct IoThreads::State : std::enable_shared_from_this<IoThreads::State> {
  net::io_context& ioc;
  std::size_t maxThreads;
  std::chrono::milliseconds idleExit;

  std::mutex mu;
  std::condition_variable cv; // run() waits here
  std::condition_variable watcherCv;
  std::vector<Slot*> slots;   // every loop thread's, for the watcher (under mu)
  std::vector<Slot*> standby; // threads standing by, the latest at the back (under mu)
  bool stopRequested = false; // under mu

  // Threads in the loop and not in a handler: those that may touch the io_context now.
  std::atomic<int> free{0};
  std::atomic<std::size_t> threads{0}; // loop threads alive, standing by or not
  std::atomic<std::uint64_t> handlersStarted{0};
  // Changed under mu only, so that the watcher's wait cannot miss its wake-up; read without it
  // by the handlers' quick look.
  std::atomic<bool> watcherAsleep{false};
  // Set once run() has returned, or the object is gone: no thread enters the io_context again.
  std::atomic<bool> ending{false};

  State(net::io_context& c, std::size_t max, std::chrono::milliseconds idle)
      : ioc(c), maxThreads(std::max<std::size_t>(max, 2)), idleExit(idle) {}
};

namespace {

using StatePtr = std::shared_ptr<IoThreads::State>;

void loopThread(StatePtr s, std::unique_ptr<Slot> slot);

// Wakes run() when the loop may have emptied.
void notifyRun(IoThreads::State& s) {
  std::lock_guard lock(s.mu);
  s.cv.notify_all();
}

// The thread leaves the loop for good; run() may return as soon as it has.
void leaveLoop(IoThreads::State& s) {
  releaseThreadCrypto();
  s.free.fetch_sub(1);
  notifyRun(s);
}

// Brings one more thread into the loop, already counted in free by the caller: the thread that
// stood by last, else a new one.
void callLoopThread(const StatePtr& s) {
  std::unique_lock lock(s->mu);
  if (!s->standby.empty()) {
    Slot* slot = s->standby.back();
    s->standby.pop_back();
    slot->called = true;
    lock.unlock();
    slot->cv.notify_one();
    return;
  }
  auto slot = std::make_unique<Slot>(*s);
  Slot* raw = slot.get();
  s->slots.push_back(raw);
  s->threads.fetch_add(1);
  try {
    std::thread(loopThread, s, std::move(slot)).detach();
  } catch (const std::system_error&) {
    std::erase(s->slots, raw);
    s->threads.fetch_sub(1);
    s->free.fetch_sub(1); // nobody came; the watcher tries again on its next tick
  }
}

// Makes sure some thread runs the loop.
void ensureLoop(const StatePtr& s) {
  int none = 0;
  if (s->free.compare_exchange_strong(none, 1))
    callLoopThread(s);
}

// Runs the slot's pending handler out of the loop. False when the thread must leave, the loop
// having ended meanwhile.
bool runPending(IoThreads::State& s, Slot& slot) {
  std::function<void()> task = std::move(slot.pending);
  slot.pending = nullptr;
  slot.since.store(nowTicks());
  s.handlersStarted.fetch_add(1, std::memory_order_relaxed);
  if (s.free.fetch_sub(1) == 1) {
    // The loop is left to nobody: the watcher must be awake to hand it on if this takes long.
    if (s.watcherAsleep.load()) {
      std::lock_guard lock(s.mu);
      s.watcherAsleep.store(false);
      s.watcherCv.notify_one();
    }
    if (s.ending.load())
      notifyRun(s);
  }
  task();
  task = nullptr; // what the task holds goes before the thread is back in the loop
  slot.since.store(0);
  s.free.fetch_add(1);
  if (s.ending.load()) {
    leaveLoop(s);
    return false;
  }
  return true;
}

// Leaves the loop to the other threads while one of them runs it: true when called back,
// false when the thread should end (stood by too long, or the loop has ended).
bool standBy(IoThreads::State& s, Slot& slot) {
  std::unique_lock lock(s.mu);
  s.standby.push_back(&slot);
  slot.cv.wait_for(lock, s.idleExit, [&] { return slot.called || s.ending.load(); });
  if (slot.called) {
    slot.called = false; // counted in free by whoever called
    if (!s.ending.load())
      return true;
    releaseThreadCrypto();
    s.free.fetch_sub(1);
    s.cv.notify_all();
    return false;
  }
  // Standing by, the thread was out of free; run() waits for the standby list to empty.
  releaseThreadCrypto();
  std::erase(s.standby, &slot);
  s.cv.notify_all();
  return false;
}

// Takes the thread out of the loop when another thread runs it too.
bool surplus(IoThreads::State& s) {
  int n = s.free.load();
  while (n > 1)
    if (s.free.compare_exchange_weak(n, n - 1))
      return true;
  return false;
}

void loopThread(StatePtr s, std::unique_ptr<Slot> slot) {
  tlSlot = slot.get();
  // Counted in free by whoever started or called the thread.
  bool inLoop = !s->ending.load();
  if (!inLoop)
    leaveLoop(*s);
  while (inLoop) {
    std::size_t ran = 1;
    try {
      ran = s->ioc.run_one();
    } catch (...) {
      // A completion threw: the operation and what it served (one connection) have gone with
      // it, and the loop goes on for every other connection.
      logFailure("I/O completion", std::current_exception());
    }
    if (ran == 0) { // stopped
      leaveLoop(*s);
      break;
    }
    if (slot->pending && !runPending(*s, *slot))
      break;
    if (surplus(*s))
      inLoop = standBy(*s, *slot);
  }
  tlSlot = nullptr;
  std::lock_guard lock(s->mu);
  std::erase(s->slots, slot.get());
  std::erase(s->standby, slot.get());
  s->threads.fetch_sub(1);
}

// Hands the loop on when its last thread has been in a handler for kHandOffAfter. Ticks only
// while handlers start; sleeps while the server is idle.
void watch(StatePtr s) {
  std::unique_lock lock(s->mu);
  std::uint64_t seen = s->handlersStarted.load();
  int idleTicks = 0;
  while (!s->ending.load()) {
    if (s->watcherAsleep.load()) {
      s->watcherCv.wait(lock, [&] { return !s->watcherAsleep.load() || s->ending.load(); });
      idleTicks = 0;
      continue;
    }
    s->watcherCv.wait_for(lock, kWatchTick);
    if (s->ending.load())
      break;
    if (s->free.load() == 0) {
      const auto limit = nowTicks() - Clock::duration(kHandOffAfter).count();
      const bool stuck = std::any_of(s->slots.begin(), s->slots.end(), [&](const Slot* sl) {
        const auto since = sl->since.load();
        return since != 0 && since <= limit;
      });
      if (stuck) {
        lock.unlock();
        ensureLoop(s);
        lock.lock();
      }
    }
    const std::uint64_t started = s->handlersStarted.load();
    idleTicks = started == seen ? idleTicks + 1 : 0;
    seen = started;
    if (idleTicks >= kIdleTicksBeforeSleep) {
      // Asleep only while a thread runs the loop; a handler that takes the last one wakes us
      // (runPending looks at watcherAsleep after it has taken free down).
      s->watcherAsleep.store(true);
      if (s->free.load() == 0)
        s->watcherAsleep.store(false);
    }
  }
}

} // namespace

IoThreads::IoThreads(net::io_context& ioc, BlockingPool& overflow, std::size_t maxThreads,
                     std::chrono::milliseconds idleExit)
    : state_(std::make_shared<State>(ioc, maxThreads, idleExit)), overflow_(overflow) {}

IoThreads::~IoThreads() {
  std::lock_guard lock(state_->mu);
  state_->ending.store(true);
  for (Slot* slot : state_->standby)
    slot->cv.notify_one();
  state_->watcherCv.notify_all();
}

void IoThreads::run() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopRequested || s.ending.load())
      return;
  }
  try {
    std::thread(watch, state_).detach();
  } catch (const std::system_error&) {
    // Without a watcher a slow handler holds the loop until it waits for its connection or
    // returns; nothing is lost.
  }
  s.free.store(1);
  callLoopThread(state_);
  std::unique_lock lock(s.mu);
  if (s.free.load() == 0 && s.threads.load() == 0) {
    // No thread could be started: this one runs the loop, and the handlers go to the pool.
    lock.unlock();
    s.ioc.run();
    lock.lock();
  }
  s.cv.wait(lock, [&] { return s.stopRequested; });
  s.ending.store(true);
  for (Slot* slot : s.standby)
    slot->cv.notify_one();
  s.watcherCv.notify_all();
  s.cv.wait(lock, [&] { return s.free.load() == 0 && s.standby.empty(); });
}

void IoThreads::stop() {
  state_->ioc.stop();
  std::lock_guard lock(state_->mu);
  state_->stopRequested = true;
  state_->cv.notify_all();
}

void IoThreads::runHandler(std::function<void()> task) {
  Slot* slot = tlSlot;
  if (!slot || &slot->state != state_.get() || state_->threads.load() >= state_->maxThreads ||
      state_->ending.load()) {
    overflow_.run(std::move(task));
    return;
  }
  if (!slot->pending && slot->since.load() == 0) {
    slot->pending = std::move(task);
    return;
  }
  // This thread has one to run already (several streams of one connection started at once):
  // the next one goes through the loop, to this thread's next turn or another thread's.
  net::post(state_->ioc, [this, task = std::move(task)]() mutable { runHandler(std::move(task)); });
}

void IoThreads::beforeBlocking() {
  Slot* slot = tlSlot;
  if (slot && slot->since.load(std::memory_order_relaxed) != 0)
    ensureLoop(slot->state.shared_from_this());
}

} // namespace zuvo::http
