// A handler thread's line to its connection's strand. The handler-side objects (ResponseStream,
// the body readers) keep their shared state under the link's mutex, hand work to the strand
// through post, and wait through wait().
//
// Once the connection is gone its link is cut: posts are refused and waiters wake, so a handler
// that is still running in user code after the server has stopped (or been destroyed) gets
// errors from then on and never touches a dead io_context. A connection cuts its links only when
// no I/O operation of its own can still touch a handler's buffer: when it is destroyed, or when
// every I/O thread has stopped.
#pragma once

#include "http/asio.hpp"
#include "http/io_threads.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace zuvo::http {

class IoLink {
public:
  explicit IoLink(net::any_io_executor strand) : strand_(std::move(strand)) {}
  IoLink(const IoLink&) = delete;
  IoLink& operator=(const IoLink&) = delete;

  std::mutex& mutex() { return mu_; }

  // The callers below hold mutex().
  bool isCut() const { return cut_; }
  // Runs fn on the strand later (never inline); false, and fn dropped, once the link is cut.
  template <class Fn> bool post(Fn&& fn) {
    if (cut_)
      return false;
    net::post(strand_, std::forward<Fn>(fn));
    return true;
  }

  // Waits until pred holds, with the lock of mutex() held. A handler that runs on an I/O
  // thread first makes sure another thread runs the loop, which it may be waiting for.
  template <class Pred> void wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    if (pred())
      return;
    IoThreads::beforeBlocking();
    cv_.wait(lock, std::move(pred));
  }

  // Changes the shared state under the mutex (change returns whether a waiter needs waking),
  // then wakes the waiters once the mutex is free, so that a woken thread does not at once block
  // on it. The caller keeps the link alive across the call: the session holds the stream or the
  // exchange the link belongs to.
  template <class Change> void changeThenWake(Change&& change) {
    {
      std::lock_guard lock(mu_);
      if (!change())
        return;
    }
    cv_.notify_all();
  }

  // Takes the mutex itself. The executor goes too: the link may outlive the io_context (a handler
  // still blocked when the server is destroyed), and a strand must not.
  void cut() {
    std::lock_guard lock(mu_);
    cut_ = true;
    strand_ = net::any_io_executor();
    cv_.notify_all();
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  net::any_io_executor strand_;
  bool cut_ = false;
};

} // namespace zuvo::http
