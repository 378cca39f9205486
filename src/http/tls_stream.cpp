#include "http/tls_stream.hpp"

#include <openssl/err.h>

#include <utility>

namespace zuvo::http {

TlsStream::TlsStream(beast::tcp_stream next, ssl::context& ctx)
    : next_(std::move(next)), ssl_(SSL_new(ctx.native_handle())) {
  if (!ssl_)
    return;
  BIO* inner = nullptr;
  if (BIO_new_bio_pair(&inner, kOutBytes, &net_, kInBytes) != 1) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  SSL_set_bio(ssl_, inner, inner);
  // Partial writes let one write fill the pair, send it and go on with the rest.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_accept_state(ssl_);
  // Only the pulls of readStep read synchronously; Asio's own operations do not mind the mode.
  error_code ec;
  next_.socket().non_blocking(true, ec);
  canPull_ = !ec;
}

TlsStream::TlsStream(TlsStream&& other) noexcept
    : next_(std::move(other.next_)), ssl_(std::exchange(other.ssl_, nullptr)),
      net_(std::exchange(other.net_, nullptr)), canPull_(std::exchange(other.canPull_, false)),
      pulled_(other.pulled_) {}

TlsStream::~TlsStream() {
  if (ssl_)
    SSL_free(ssl_);
  if (net_)
    BIO_free(net_);
}

std::size_t TlsStream::pendingOutput() const {
  return net_ ? BIO_ctrl_pending(net_) : 0;
}

net::const_buffer TlsStream::outputChunk() const {
  char* p = nullptr;
  const int n = BIO_nread0(net_, &p);
  return n > 0 ? net::const_buffer(p, static_cast<std::size_t>(n)) : net::const_buffer();
}

void TlsStream::consumeOutput(std::size_t n) {
  char* p = nullptr;
  BIO_nread(net_, &p, static_cast<int>(n));
}

net::mutable_buffer TlsStream::inputSpace() const {
  char* p = nullptr;
  const int n = net_ ? BIO_nwrite0(net_, &p) : 0;
  return n > 0 ? net::mutable_buffer(p, static_cast<std::size_t>(n)) : net::mutable_buffer();
}

void TlsStream::commitInput(std::size_t n) {
  char* p = nullptr;
  BIO_nwrite(net_, &p, static_cast<int>(n));
}

bool TlsStream::partialRecord() const {
  return SSL_has_pending(ssl_) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl_)) > 0;
}

bool TlsStream::bytesAtHand() {
  if (ssl_ && partialRecord()) // decrypted bytes count too: SSL_has_pending covers them
    return true;
  error_code ec;
  return next_.socket().available(ec) > 0;
}

bool TlsStream::pullAvailable() {
  if (!canPull_ || pulled_)
    return false;
  const net::mutable_buffer space = inputSpace();
  if (space.size() == 0)
    return false;
  error_code ec;
  const std::size_t n = next_.socket().read_some(space, ec);
  if (ec == net::error::would_block || ec == net::error::try_again)
    return false;
  if (ec) {
    pulled_ = ec;
    return false;
  }
  commitInput(n);
  return n > 0;
}

TlsStream::error_code TlsStream::failure(int ret) const {
  const int kind = SSL_get_error(ssl_, ret);
  if (kind == SSL_ERROR_ZERO_RETURN)
    return net::error::eof;
  if (const unsigned long e = ERR_get_error(); e != 0)
    return error_code(static_cast<int>(e), net::error::get_ssl_category());
  if (kind == SSL_ERROR_SYSCALL)
    return ssl::error::stream_truncated;
  return error_code(net::error::no_protocol_option);
}

TlsStream::Step TlsStream::handshakeStep(error_code& ec) {
  if (!ssl_) {
    ec = net::error::no_memory;
    return Step::Failed;
  }
  ERR_clear_error();
  const int r = SSL_do_handshake(ssl_);
  if (r == 1)
    return Step::Done;
  if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ)
    return Step::WantRead;
  ec = failure(r);
  return Step::Failed;
}

TlsStream::Step TlsStream::readStep(net::mutable_buffer b, std::size_t& got, error_code& ec) {
  if (b.size() == 0)
    return Step::Done;
  if (!ssl_) {
    ec = net::error::not_connected;
    return Step::Failed;
  }
  // SSL_read gives one record (16 KiB at most) a call: take every record already at hand, and
  // what the socket has received meanwhile, so that a fast upload wakes the session, and
  // through it the handler, once per buffer rather than once per record or per short read. A
  // read that stopped inside a record would otherwise return just that record's tail.
  auto* out = static_cast<unsigned char*>(b.data());
  got = 0;
  for (;;) {
    std::size_t n = 0;
    ERR_clear_error();
    const int r = SSL_read_ex(ssl_, out + got, b.size() - got, &n);
    if (r == 1) {
      got += n;
      if (got == b.size())
        return Step::Done;
      continue;
    }
    // A record cut short by the last socket read is worth a pull, and so is the next record of
    // a long stream; a request that came whole (the common small case) would pay for a read
    // that finds nothing.
    if (got > 0 && SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ &&
        (got >= kBulkBytes || partialRecord()) && pullAvailable())
      continue;
    if (got > 0) {
      // What was read goes out first; a wait or an error shows again on the next read.
      ERR_clear_error();
      return Step::Done;
    }
    if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ)
      return Step::WantRead;
    ec = failure(r);
    return Step::Failed;
  }
}

TlsStream::Step TlsStream::writeStep(net::const_buffer b, std::size_t& put, error_code& ec) {
  if (b.size() == 0)
    return Step::Done;
  if (!ssl_) {
    ec = net::error::not_connected;
    return Step::Failed;
  }
  ERR_clear_error();
  const int r = SSL_write_ex(ssl_, b.data(), b.size(), &put);
  if (r == 1)
    return Step::Done;
  if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_WRITE)
    return Step::Full; // the pair is full
  ec = failure(r);
  return Step::Failed;
}

void TlsStream::shutdownStep() {
  if (!ssl_ || !SSL_is_init_finished(ssl_))
    return;
  ERR_clear_error();
  SSL_shutdown(ssl_); // queues close_notify; the client's is not awaited
}

} // namespace zuvo::http
