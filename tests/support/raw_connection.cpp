/*
 * A client over one socket, with TLS layered on it when a CA path is given. The constructor sets
 * ok only after every step it was asked for has succeeded. The public reads all go through
 * Impl::readSome, which appends to received and marks the connection closed on an error or end of
 * stream, after which reads fail at once. readUntil and readUntilClosed turn their limit into one
 * deadline shared by all their reads.
 */
#include "support/raw_connection.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <optional>

namespace zuvo::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct RawConnection::Impl {
  net::io_context ioc;
  net::ssl::context tls{net::ssl::context::tls_client};
  tcp::socket socket{ioc};
  // Holds a reference to socket, so it is declared after it and destroyed before it.
  std::optional<net::ssl::stream<tcp::socket&>> ssl;
  std::string received;
  bool closed = false;
  bool ok = false;
  int readsWithData = 0;

  // Reads once, waiting at most until the deadline; false on close, error or time-out.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    if (closed)
      return false;
    char buf[16 * 1024];
    boost::system::error_code result = net::error::timed_out;
    std::size_t got = 0;
    auto done = [&](boost::system::error_code ec, std::size_t n) {
      result = ec;
      got = n;
    };
    if (ssl)
      ssl->async_read_some(net::buffer(buf), done);
    else
      socket.async_read_some(net::buffer(buf), done);
    // Clears the stopped state left by the previous run; without this, run_until would return at
    // once.
    ioc.restart();
    ioc.run_until(deadline);
    if (!ioc.stopped()) { // timed out: cancel the read and let it finish
      socket.cancel();
      ioc.restart();
      // The handler must finish before this function returns, because the read writes to buf,
      // result and got on this stack frame.
      ioc.run();
      // A cancelled read leaves closed unset, so the caller can tell a time-out from a close. If
      // the read completed just before the cancel, its bytes are kept below.
      if (result == net::error::operation_aborted)
        return false;
    }
    received.append(buf, got);
    if (got > 0)
      ++readsWithData;
    if (result)
      closed = true;
    return !result;
  }
};

RawConnection::RawConnection(int port, const std::string& caPath, bool ipv6,
                             const std::string& alpn)
    : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  const auto addr = ipv6 ? net::ip::make_address("::1") : net::ip::make_address("127.0.0.1");
  impl_->socket.connect(tcp::endpoint(addr, static_cast<unsigned short>(port)), ec);
  if (ec)
    return;
  if (!caPath.empty()) {
    impl_->tls.load_verify_file(caPath, ec);
    if (ec)
      return;
    impl_->tls.set_verify_mode(net::ssl::verify_peer);
    impl_->ssl.emplace(impl_->socket, impl_->tls);
    if (!alpn.empty()) {
      // ALPN names travel with a length byte in front: "h2" becomes the byte 2, then h and 2. The
      // offer is part of the client's first handshake message, so it has to be set before the
      // handshake.
      const std::string wire = static_cast<char>(alpn.size()) + alpn;
      SSL_set_alpn_protos(impl_->ssl->native_handle(),
                          reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned>(wire.size()));
    }
    impl_->ssl->handshake(net::ssl::stream_base::client, ec);
    if (ec)
      return;
  }
  impl_->ok = true;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
RawConnection::~RawConnection() = default;

bool RawConnection::connected() const {
  return impl_->ok;
}

bool RawConnection::send(std::string_view bytes) {
  boost::system::error_code ec;
  if (impl_->ssl)
    net::write(*impl_->ssl, net::buffer(bytes.data(), bytes.size()), ec);
  else
    net::write(impl_->socket, net::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

bool RawConnection::readUntil(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Searches everything received, so text from an earlier read, or split over two, is found. After
  // a failed read it looks once more, as the last bytes may have completed the text.
  while (impl_->received.find(text) == std::string::npos)
    if (!impl_->readSome(deadline))
      return impl_->received.find(text) != std::string::npos;
  return true;
}

bool RawConnection::readUntilClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!impl_->closed)
    if (!impl_->readSome(deadline) && !impl_->closed)
      return false;
  return true;
}

bool RawConnection::readSome(std::chrono::milliseconds limit) {
  return impl_->readSome(std::chrono::steady_clock::now() + limit);
}

bool RawConnection::closed() const {
  return impl_->closed;
}

const std::string& RawConnection::received() const {
  return impl_->received;
}

int RawConnection::readsWithData() const {
  return impl_->readsWithData;
}

} // namespace zuvo::test
