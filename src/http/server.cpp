// The server: adopts the listener's socket and io_context, accepts on a strand, hands each
// connection to its session, and stops gracefully.
//
// Threads: IoThreads run the io_context and the handlers (the caller of serve waits for them);
// the BlockingPool takes the handlers that find every thread busy. Shutdown runs on its caller's
// thread.
#include "http/server.hpp"

#include "http/asio.hpp"
#include "http/blocking_pool.hpp"
#include "http/connection.hpp"
#include "http/failure_log.hpp"
#include "http/h1_session.hpp"
#include "http/io_threads.hpp"
#include "http/listener_impl.hpp"
#include "http/serve_context.hpp"
#include "http/tls.hpp"
#include "http/tls_handshake.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace zuvo::http {

namespace {

// After the deadline has cut what remained, the sessions get this long to unwind before the
// io_context is left to destroy them.
constexpr auto kUnwindTime = std::chrono::seconds(1);
// TCP keep-alive on every accepted connection: a peer that vanished without a word (a phone that
// left the Wi-Fi in the middle of a chunk) is noticed within minutes (15 s idle, then nine probes
// 15 s apart: under three minutes and a half), its handler's read fails, and what the handler
// holds is let go. Bodies have no time limit, so without this such a request would wait forever.
// A probe every 15 s costs a phone's radio nothing that the page's own poll does not already.
constexpr int kKeepAliveIdleSeconds = 15;
constexpr int kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 9;

void enableKeepAlive(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(net::socket_base::keep_alive(true), ec);
  // Where the system lets the timing be set per socket (Linux, Windows 10, macOS); elsewhere its
  // own defaults apply.
#if defined(TCP_KEEPIDLE)
  socket.set_option(
      net::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(kKeepAliveIdleSeconds), ec);
#elif defined(TCP_KEEPALIVE)
  socket.set_option(
      net::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPALIVE>(kKeepAliveIdleSeconds), ec);
#endif
#if defined(TCP_KEEPINTVL)
  socket.set_option(
      net::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(kKeepAliveIntervalSeconds),
      ec);
#endif
#if defined(TCP_KEEPCNT)
  socket.set_option(net::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>(kKeepAliveProbes),
                    ec);
#endif
}

// What an accepted socket may hold that is not on the wire yet. Without a limit a download fills
// the whole send buffer, which the system grows to megabytes: a small reply on the same HTTP/2
// connection then waits behind all of it, and on loopback the client's acknowledgements end up
// sending our queued bytes on its own time. Two of a response's 128 KiB blocks keep the socket
// from running dry between writes. Bytes sent and not
// yet acknowledged do not count, so a link's round trip is covered as before. Windows sizes its
// send queue by the link itself (its ideal send backlog) and has no such option.
constexpr int kUnsentBytesLimit = 256 * 1024;

void limitUnsentBytes(tcp::socket& socket) {
#if defined(TCP_NOTSENT_LOWAT)
  boost::system::error_code ec;
  socket.set_option(
      net::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(kUnsentBytesLimit), ec);
#else
  (void)socket;
#endif
}

Result<std::string> readFile(const std::string& path) {
  errno = 0;
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  if (!in) {
    const std::error_code ec(errno != 0 ? errno : EIO, std::generic_category());
    return fail("open " + path + ": " + ec.message(), ec);
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad())
    return fail("read " + path + ": read error");
  return std::move(out).str();
}

// "ip:port", with IPv6 in brackets; IPv4 clients of a dual-stack socket show as IPv4.
std::string formatRemote(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  const std::string ip = addr.to_string();
  return (addr.is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(ep.port());
}

} // namespace

struct Server::Impl {
  Impl(Handler h, ServerLimits l, std::optional<TlsFiles> t)
      : handler(std::make_shared<const Handler>(std::move(h))), limits(l), tlsFiles(std::move(t)) {}
  ~Impl();

  net::awaitable<void> acceptLoop();
  void startConnection(tcp::socket socket);

  std::shared_ptr<const Handler> handler;
  ServerLimits limits;
  std::optional<TlsFiles> tlsFiles;

  std::mutex mu;
  std::condition_variable cv;
  bool served = false;        // serve was called
  bool serving = false;       // serve is running
  bool stopRequested = false; // shutdown was called

  // Declared in the order they may be destroyed last to first: the io_context (and with it
  // any session it still holds) goes before what the sessions use.
  BlockingPool pool;
  std::optional<IoThreads> threads;
  ConnectionSet connections;
  std::optional<ssl::context> tls;
  std::optional<ServeContext> ctx;
  std::shared_ptr<net::io_context> ioc;
  std::optional<Strand> acceptStrand;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
};

Server::Impl::~Impl() {
  acceptor.reset();
  work.reset();
  acceptStrand.reset();
  ioc.reset(); // any session it still holds goes now, before what sessions use
}

net::awaitable<void> Server::Impl::acceptLoop() {
  net::steady_timer backoff(*acceptStrand);
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    auto [ec, socket] =
        co_await acceptor->async_accept(net::make_strand(*ioc), net::as_tuple(net::use_awaitable));
    if (!acceptor->is_open() || ec == net::error::operation_aborted)
      co_return;
    if (ec) {
      // Out of descriptors and the like: the condition passes when connections close, so wait a
      // little (doubling up to a second, so a lasting failure does not spin a core) and go on.
      backoff.expires_after(pause);
      co_await backoff.async_wait(net::as_tuple(net::use_awaitable));
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
      continue;
    }
    pause = std::chrono::milliseconds(5);
    if (connections.draining())
      continue;
    try {
      startConnection(std::move(socket));
    } catch (...) {
      logFailure("starting a connection", std::current_exception()); // the socket has closed
    }
  }
}

void Server::Impl::startConnection(tcp::socket socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec)
    return;
  socket.set_option(tcp::no_delay(true), ec); // heads and small bodies go out at once
  enableKeepAlive(socket);
  limitUnsentBytes(socket);
  if (tls)
    startTlsHandshake(*ctx, *tls, std::move(socket), formatRemote(peer));
  else
    startH1Session(*ctx, PlainStream(std::move(socket)), formatRemote(peer));
}

Server::Server(Handler handler, ServerLimits limits, std::optional<TlsFiles> tls)
    : impl_(std::make_unique<Impl>(std::move(handler), limits, std::move(tls))) {}

Server::~Server() {
  shutdown(std::chrono::steady_clock::now());
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return !impl_->serving; });
}

Result<void> Server::serve(Listener listener) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.served)
      return fail("http: Server.serve called twice");
    s.served = true;
  }
  if (!listener.impl || !listener.impl->acceptor.is_open())
    return fail("http: the listener is closed");
  if (s.tlsFiles) {
    auto cert = readFile(s.tlsFiles->certChainPath);
    if (!cert)
      return std::unexpected(cert.error());
    auto key = readFile(s.tlsFiles->keyPath);
    if (!key)
      return std::unexpected(key.error());
    auto tls = makeServerTls(*cert, *key);
    if (!tls)
      return std::unexpected(tls.error());
    s.tls.emplace(std::move(*tls));
  }
  s.ioc = listener.impl->ioc;
  s.threads.emplace(*s.ioc, s.pool);
  s.ctx.emplace(ServeContext{s.limits, s.handler, *s.threads, s.connections, s.tls.has_value()});
  s.acceptStrand.emplace(net::make_strand(*s.ioc));
  s.acceptor.emplace(std::move(listener.impl->acceptor));
  listener.impl.reset();
  {
    std::lock_guard lock(s.mu);
    if (s.stopRequested)
      return {};
    s.serving = true;
    s.work.emplace(s.ioc->get_executor());
  }

  net::co_spawn(*s.acceptStrand, s.acceptLoop(), net::detached);
  s.threads->run();

  // No I/O thread runs now. What the deadline left open is cut here: handlers still waiting
  // on a connection wake with errors, and the sessions unwind.
  s.connections.cutNow();
  s.ioc->restart();
  s.ioc->run_for(kUnwindTime);

  std::lock_guard lock(s.mu);
  s.serving = false;
  s.cv.notify_all();
  return {};
}

void Server::shutdown(std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    s.stopRequested = true;
    if (!s.serving)
      return;
  }
  // Stop accepting, close what is idle and let busy connections close after their response.
  net::post(*s.acceptStrand, [&s] {
    boost::system::error_code ec;
    s.acceptor->close(ec);
  });
  s.connections.drain();
  const bool drained = s.connections.waitUntilEmpty(deadline);
  {
    std::lock_guard lock(s.mu);
    if (s.work)
      s.work->reset();
  }
  if (!drained)
    s.connections.cutAll();
  s.threads->stop();
  // serve() finishes on its own thread; wait for it only while the deadline allows.
  std::unique_lock lock(s.mu);
  s.cv.wait_until(lock, deadline, [&] { return !s.serving; });
}

} // namespace zuvo::http
