// What the server knows of each open connection, whatever its protocol, so that a graceful
// shutdown can close the idle ones, wait for the busy ones and, at the deadline, cut the rest;
// and what both protocols' sessions share of a connection's time limits and of its closing.
#pragma once

#include "http/asio.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zuvo::http {

// Sets the time limit on a connection's lowest layer; zero means none.
inline void expireAfter(beast::tcp_stream& s, std::chrono::milliseconds d) {
  if (d.count() > 0)
    s.expires_after(d);
  else
    s.expires_never();
}

class ConnectionSet;

class Connection {
public:
  Connection(ConnectionSet& set, net::any_io_executor strand)
      : set_(set), strand_(std::move(strand)), lingerLimit_(strand_) {}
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
  // How long a closing connection waits for the client to close its side: enough for a client on
  // the LAN to take in the last response and close, short enough to hold nothing up.
  static constexpr auto kLinger = std::chrono::milliseconds(500);

  // The close that loses nothing of the last response, the same on HTTP/1.1 and HTTP/2: TLS's
  // close_notify, then the sending side shuts, so that the client reads the response and then its
  // end. Closing while the client still sends would make the system answer with a reset, which
  // can destroy the response on its way; so the session goes on reading and dropping what comes
  // until the client has closed its side, and kLinger after this began the socket closes, which
  // ends that read. Runs on the strand; `self` is the session, which the limit must not keep alive.
  template <class Stream>
  net::awaitable<void> shutDownAndLinger(Stream& stream, std::weak_ptr<Connection> self) {
    constexpr auto tuple = net::as_tuple(net::use_awaitable);
    beast::tcp_stream& lowest = beast::get_lowest_layer(stream);
    // The stream's own limit bounds the reads and writes begun from now on; a read already
    // waiting (HTTP/2's read loop) ends when the timer closes the socket.
    lowest.expires_after(kLinger);
    lingerLimit_.expires_after(kLinger);
    lingerLimit_.async_wait([self = std::move(self), &lowest](boost::system::error_code ec) {
      if (auto alive = self.lock(); alive && !ec)
        lowest.close();
    });
    if constexpr (requires { stream.async_shutdown(tuple); })
      co_await stream.async_shutdown(tuple);
    boost::system::error_code ec;
    lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  ConnectionSet& set_;
  const net::any_io_executor strand_;

private:
  net::steady_timer lingerLimit_;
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
