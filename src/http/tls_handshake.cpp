#include "http/tls_handshake.hpp"

#include "http/failure_log.hpp"
#include "http/h1_session.hpp"
#include "http/h2_session.hpp"
#include "http/tls.hpp"
#include "http/tls_stream.hpp"

namespace zuvo::http {

namespace {

class TlsHandshake final : public Connection, public std::enable_shared_from_this<TlsHandshake> {
public:
  TlsHandshake(ServeContext& ctx, ssl::context& tls, tcp::socket socket, std::string remoteAddr)
      : Connection(ctx.connections, socket.get_executor()), ctx_(ctx),
        stream_(beast::tcp_stream(std::move(socket)), tls), remoteAddr_(std::move(remoteAddr)) {}

  void start() {
    auto self = shared_from_this();
    set_.add(self);
    net::co_spawn(
        strand_, [self] { return self->run(); },
        [self](std::exception_ptr e) {
          if (!e)
            return;
          logFailure("TLS handshake with " + self->remoteAddr_, e);
          self->cut();
        });
  }

  // A connection still in its handshake has no request in progress.
  void closeIfIdle() override { cut(); }
  void cut() override {
    closed_ = true;
    if (!handedOver_)
      beast::get_lowest_layer(stream_).close();
  }
  void cutLinks() override {}

private:
  net::awaitable<void> run() {
    auto& lowest = beast::get_lowest_layer(stream_);
    expireAfter(lowest, ctx_.limits.tlsHandshake);
    auto [ec] = co_await stream_.async_handshake(net::as_tuple(net::use_awaitable));
    if (ec || closed_ || ctx_.connections.draining()) {
      lowest.close();
      co_return;
    }
    lowest.expires_never();
    handedOver_ = true;
    // The session that speaks the protocol ALPN chose takes the stream over. It joins the
    // connection set before this object leaves it, so the set never looks empty in between.
    switch (negotiatedProtocol(stream_.native_handle())) {
    case AppProtocol::Http2:
      startH2Session(ctx_, std::move(stream_), remoteAddr_);
      break;
    case AppProtocol::Http1:
      startH1Session(ctx_, std::move(stream_), remoteAddr_);
      break;
    }
  }

  ServeContext& ctx_;
  TlsStream stream_;
  const std::string remoteAddr_;
  bool closed_ = false;
  bool handedOver_ = false; // stream_ has moved to the session
};

} // namespace

void startTlsHandshake(ServeContext& ctx, ssl::context& tls, tcp::socket socket,
                       std::string remoteAddr) {
  std::make_shared<TlsHandshake>(ctx, tls, std::move(socket), std::move(remoteAddr))->start();
}

} // namespace zuvo::http
