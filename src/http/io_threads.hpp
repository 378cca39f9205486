// The threads that run a server's io_context, and that run its handlers too.
//
// A handler runs on the I/O thread that read its request, right after, as an event-loop server
// does its work: handing it to another thread and its response back costs two thread switches,
// which is more than all the rest of a small request's work (the engine spent half its CPU per
// small request on them). But a handler may block for minutes (a desktop dialog) or wait for its
// own connection (a request body, a slow reader), and the loop must not wait with it. So a
// thread that runs a handler leaves the loop to the others, and when no other thread is left in
// it, another thread is woken (or started) to take the loop over:
// - at once when the handler is about to wait for its connection (IoLink::wait);
// - otherwise when the handler has run for kHandOffAfter, which a watcher thread notices; it
//   ticks only while handlers run, and sleeps while the server is idle.
// A thread whose handler returns goes back to the loop, or stands by when another thread has
// taken the loop meanwhile. A thread that stands by for idleExit without being called leaves.
//
// Handlers run outside any Asio call, so a handler still blocked in user code when the server
// stops holds nothing of the io_context: like a handler on the BlockingPool, it finishes on its
// own later, and its thread then leaves.
#pragma once

#include "http/asio.hpp"
#include "http/blocking_pool.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zuvo::http {

class IoThreads {
public:
  // overflow takes the handlers that arrive while maxThreads threads are already busy, so that
  // one thread always stays free for the loop.
  IoThreads(net::io_context& ioc, BlockingPool& overflow, std::size_t maxThreads = 512,
            std::chrono::milliseconds idleExit = std::chrono::seconds(30));
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Runs the loop until stop(); returns once no thread can touch the io_context any more.
  // Threads still in handlers are not waited for. Once only.
  void run();
  // Stops the io_context and makes run() return.
  void stop();

  // Runs the handler task on this I/O thread once the current completion returns, or on the
  // overflow pool (off the loop threads, or while every thread is busy).
  void runHandler(std::function<void()> task);

  // Called by a handler's thread before it blocks on its connection: a loop thread that runs a
  // handler makes sure another thread runs the loop. Does nothing on other threads.
  static void beforeBlocking();

  struct State;

private:
  std::shared_ptr<State> state_;
  BlockingPool& overflow_;
};

} // namespace zuvo::http
