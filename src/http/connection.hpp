// What the server knows of each open connection, whatever its protocol, so that a graceful
// shutdown can close the idle ones, wait for the busy ones and, at the deadline, cut the rest.
#pragma once

#include "http/asio.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zuvo::http {

class ConnectionSet;

class Connection {
public:
  Connection(ConnectionSet& set, net::any_io_executor strand)
      : set_(set), strand_(std::move(strand)) {}
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const net::any_io_executor& executor() const { return strand_; }

  // These run on the connection's strand.
  // Closes the connection if no request is in progress on it (kept alive between requests,
  // new and silent, or already closing).
  virtual void closeIfIdle() = 0;
  // Closes it whatever it is doing.
  virtual void cut() = 0;
  // Runs with every I/O thread stopped: wakes handlers still waiting on this connection, so
  // their reads and writes fail from now on.
  virtual void cutLinks() = 0;

protected:
  ConnectionSet& set_;
  const net::any_io_executor strand_;
};

class ConnectionSet {
public:
  // Each connection joins once it is owned by a shared_ptr, and leaves in its destructor.
  void add(const std::shared_ptr<Connection>& c);
  void remove(const Connection* c);

  // Once draining, connections close instead of waiting for another request.
  bool draining() const { return draining_.load(std::memory_order_acquire); }
  // Starts draining and closes the idle connections.
  void drain();
  // Posts cut to every connection.
  void cutAll();
  // Cuts every connection and its links directly; only with every I/O thread stopped.
  void cutNow();
  // True when the set became empty before the deadline.
  bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline);

private:
  template <class Fn> void forEach(Fn fn);

  std::mutex mu_;
  std::condition_variable cv_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> live_;
  std::atomic<bool> draining_{false};
};

} // namespace zuvo::http
