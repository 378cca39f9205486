#include "http/io_link.hpp"
#include "http/io_threads.hpp"
#include "support/engine/gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zuvo::http {
namespace {

using namespace std::chrono_literals;
using test::Gate;

// An io_context run by IoThreads on a thread of its own, as Server::serve runs it.
class Loop {
public:
  explicit Loop(std::size_t maxThreads = 512) : threads_(ioc_, pool_, maxThreads) {
    runner_ = std::thread([this] {
      threads_.run();
      ran_.open();
    });
  }
  ~Loop() {
    stop();
    if (runner_.joinable())
      runner_.join();
  }

  void stop() {
    work_.reset();
    threads_.stop();
  }
  bool stoppedWithin(std::chrono::milliseconds limit) { return ran_.wait(limit); }

  // What a session does when a request's header has arrived: from a completion on the loop,
  // the handler is handed to the threads.
  void request(std::function<void()> handler) {
    net::post(ioc_, [this, handler = std::move(handler)]() mutable {
      threads_.runHandler(std::move(handler));
    });
  }

  // Whether the loop still runs completions: a post comes back within the limit.
  bool loopAnswers(std::chrono::milliseconds limit = 2s) {
    auto answered = std::make_shared<Gate>();
    net::post(ioc_, [answered] { answered->open(); });
    return answered->wait(limit);
  }

  net::io_context& ioc() { return ioc_; }
  IoThreads& threads() { return threads_; }

private:
  net::io_context ioc_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{
      ioc_.get_executor()};
  BlockingPool pool_;
  IoThreads threads_;
  std::thread runner_;
  Gate ran_;
};

TEST(IoThreads, AHandlerRunsOnTheThreadThatReadItsRequest) {
  // No hand-off to another thread and back: that would cost more than a small request's work.
  Loop loop;
  std::promise<std::pair<std::thread::id, std::thread::id>> ids;
  net::post(loop.ioc(), [&] {
    const auto reader = std::this_thread::get_id();
    loop.threads().runHandler([&ids, reader] {
      ids.set_value({reader, std::this_thread::get_id()});
    });
  });
  auto f = ids.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  const auto [reader, handler] = f.get();
  EXPECT_EQ(handler, reader);
}

TEST(IoThreads, ACompletionThatThrowsEndsNothingElse) {
  // What a completion throws (a fault in a composed operation, deep in a connection's reads)
  // leaves the loop running for every other connection.
  Loop loop(4);
  for (int i = 0; i < 3; ++i)
    net::post(loop.ioc(), [] { throw std::runtime_error("a completion failed"); });
  EXPECT_TRUE(loop.loopAnswers());
  Gate served;
  loop.request([&] { served.open(); });
  EXPECT_TRUE(served.wait(2s));
}

TEST(IoThreads, AHandlerBlockedInUserCodeLeavesTheLoopToAnotherThread) {
  Loop loop;
  Gate started, release, finished;
  loop.request([&] {
    started.open();
    release.wait(); // a dialog nobody answers yet
    finished.open();
  });
  ASSERT_TRUE(started.wait());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(loop.loopAnswers());
  // Other handlers run meanwhile, each as soon as its request is read.
  Gate quick;
  loop.request([&] { quick.open(); });
  EXPECT_TRUE(quick.wait(2s));
  EXPECT_FALSE(finished.isOpen());
  release.open();
  EXPECT_TRUE(finished.wait());
  EXPECT_TRUE(loop.loopAnswers());
}

TEST(IoThreads, AHandlerWaitingForItsConnectionGetsItsAnswerFromTheLoop) {
  // The handler waits on its connection's link for work that only the loop can do: a thread
  // must take the loop over, or the handler would wait forever.
  Loop loop;
  auto strand = net::make_strand(loop.ioc());
  IoLink link(strand);
  bool answered = false;
  Gate done;
  loop.request([&] {
    std::unique_lock lock(link.mutex());
    ASSERT_TRUE(link.post([&] { link.changeThenWake([&] { return answered = true; }); }));
    link.wait(lock, [&] { return answered; });
    done.open();
  });
  EXPECT_TRUE(done.wait(5s));
  link.cut();
}

TEST(IoThreads, ManyBlockedHandlersAtOnceLeaveTheLoopRunning) {
  Loop loop;
  constexpr int kBlocked = 24;
  Gate release;
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < kBlocked; ++i)
    loop.request([&] {
      ++started;
      release.wait();
      ++finished;
    });
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (started.load() < kBlocked && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), kBlocked); // none waited for another to return
  EXPECT_TRUE(loop.loopAnswers());
  release.open();
  while (finished.load() < kBlocked && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished.load(), kBlocked);
  EXPECT_TRUE(loop.loopAnswers());
}

TEST(IoThreads, BeyondTheThreadCapHandlersGoToThePoolAndTheLoopStaysFree) {
  // Declared before the loop, and waited for at the end: the pool's threads outlive the loop,
  // and a handler still leaving release.wait() must not find the gate gone.
  constexpr int kBlocked = 6;
  Gate release;
  std::atomic<int> started{0};
  std::atomic<int> returned{0};
  Loop loop(/*maxThreads=*/2);
  for (int i = 0; i < kBlocked; ++i)
    loop.request([&] {
      ++started;
      release.wait();
      ++returned;
    });
  const auto until = [](const std::atomic<int>& n, int want) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (n.load() < want && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    return n.load();
  };
  EXPECT_EQ(until(started, kBlocked), kBlocked);
  EXPECT_TRUE(loop.loopAnswers());
  release.open();
  EXPECT_EQ(until(returned, kBlocked), kBlocked);
}

TEST(IoThreads, StopReturnsWhileAHandlerIsStillBlocked) {
  auto loop = std::make_unique<Loop>();
  Gate started, release, finished;
  loop->request([&] {
    started.open();
    release.wait();
    finished.open();
  });
  ASSERT_TRUE(started.wait());
  loop->stop();
  EXPECT_TRUE(loop->stoppedWithin(2s));
  loop.reset(); // the io_context goes while the handler still runs
  release.open();
  EXPECT_TRUE(finished.wait());
}

} // namespace
} // namespace zuvo::http
