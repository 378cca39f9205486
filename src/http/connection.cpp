/*
 * Tracks open connections through weak references, so the set keeps none alive; shutdown works on
 * a snapshot of strong ones.
 */
#include "http/connection.hpp"

#include <vector>

namespace zuvo::http {

Connection::~Connection() {
  set_.remove(this);
}

void ConnectionSet::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu_);
  // Keyed by address, because the destructor can no longer lock a weak reference to itself.
  live_.emplace(c.get(), c);
}

void ConnectionSet::remove(const Connection* c) {
  std::lock_guard lock(mu_);
  live_.erase(c);
  if (live_.empty())
    cv_.notify_all();
}

template <class Fn> void ConnectionSet::forEach(Fn fn) {
  // Taken out under the lock and used after it: a connection may be destroyed by the last
  // reference held here, and its destructor takes the lock.
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mu_);
    all.reserve(live_.size());
    for (const auto& [key, weak] : live_)
      if (auto c = weak.lock())
        all.push_back(std::move(c));
  }
  for (auto& c : all)
    fn(std::move(c));
}

void ConnectionSet::drain() {
  // Set before the snapshot, so a connection that joins too late to be in it can still see the
  // flag.
  draining_.store(true, std::memory_order_release);
  forEach([](std::shared_ptr<Connection> c) {
    // Fetched first, since the capture below moves c away.
    auto ex = c->executor();
    net::post(ex, [c = std::move(c)] { c->closeIfIdle(); });
  });
}

void ConnectionSet::cutAll() {
  forEach([](std::shared_ptr<Connection> c) {
    auto ex = c->executor();
    net::post(ex, [c = std::move(c)] { c->cut(); });
  });
}

void ConnectionSet::cutNow() {
  forEach([](std::shared_ptr<Connection> c) {
    c->cut();
    c->cutLinks();
  });
}

bool ConnectionSet::waitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // The lock is released while waiting, which lets remove() empty the set and signal.
  return cv_.wait_until(lock, deadline, [&] { return live_.empty(); });
}

} // namespace zuvo::http
