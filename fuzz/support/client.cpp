/*
 * Opens a blocking socket to the loopback address, adds TLS if asked, and moves raw bytes both
 * ways. The constructor signals failure only through the ok flag, set after its last step; send
 * and readSome refuse to work without it, and readSome clears it for good when the stream ends or
 * fails.
 */
#include "support/client.hpp"

#include "base/owned.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zuvo::fuzz {

namespace {

using SslCtx = Owned<SSL_CTX, SSL_CTX_free>;
using Ssl = Owned<SSL, SSL_free>;

// Shared by the process's TLS connections. Were it null, SSL_new would return null too and the
// constructor would give up.
SSL_CTX* clientContext() {
  static const SslCtx ctx{SSL_CTX_new(TLS_client_method())};
  return ctx.get();
}

} // namespace

struct Client::Impl {
  int fd = -1;
  Ssl ssl;
  bool ok = false;

  // SSL_set_fd does not take over the descriptor, so it is closed here; the SSL object is freed
  // afterwards, with the members.
  ~Impl() {
    if (fd >= 0)
      ::close(fd);
  }

  // Also true on a hang-up or socket error, which poll reports unasked, so the read that follows
  // learns of the close.
  bool waitReadable(std::chrono::milliseconds limit) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
};

Client::Client(int port, bool tls, const std::string& alpn) : impl_(std::make_unique<Impl>()) {
  Impl& c = *impl_;
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.fd < 0)
    return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return;
  const int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Blocking calls give up after this: a handshake, a send into a full buffer, the rest of a
  // TLS record that poll announced.
  const timeval limit{2, 0};
  ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (tls) {
    c.ssl.reset(SSL_new(clientContext()));
    if (!c.ssl || SSL_set_fd(c.ssl.get(), c.fd) != 1)
      return;
    if (!alpn.empty()) {
      // ALPN wants a one-byte length before the name: "h2" becomes the bytes 2, 'h', '2'. A name
      // can thus have at most 255 bytes.
      const std::string wire = static_cast<char>(alpn.size()) + alpn;
      SSL_set_alpn_protos(c.ssl.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned>(wire.size()));
    }
    const bool shook = SSL_connect(c.ssl.get()) == 1;
    ERR_clear_error();
    if (!shook)
      return;
  }
  c.ok = true;
}

Client::~Client() = default;

bool Client::connected() const {
  return impl_->ok;
}

std::string Client::alpn() const {
  if (!impl_->ssl)
    return {};
  const unsigned char* p = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(impl_->ssl.get(), &p, &len);
  return p ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

bool Client::send(std::string_view bytes) {
  Impl& c = *impl_;
  if (!c.ok)
    return false;
  // One call may take only part: of 10 bytes it accepts 6, and the next round sends the last 4. A
  // failure leaves ok as it was.
  while (!bytes.empty()) {
    long n = 0;
    if (c.ssl) {
      std::size_t put = 0;
      n = SSL_write_ex(c.ssl.get(), bytes.data(), bytes.size(), &put) == 1 ? static_cast<long>(put)
                                                                           : -1;
      ERR_clear_error();
    } else {
      n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Client::finishSending() {
  if (impl_->fd >= 0)
    ::shutdown(impl_->fd, SHUT_WR);
}

bool Client::readSome(std::string& out, std::chrono::milliseconds limit) {
  Impl& c = *impl_;
  if (!c.ok)
    return false;
  // Bytes OpenSSL has already decrypted do not make the socket readable, so poll could wait out
  // the limit with data at hand.
  const bool buffered = c.ssl && SSL_pending(c.ssl.get()) > 0;
  if (!buffered && !c.waitReadable(limit))
    return true;
  char buf[16 * 1024];
  long n = 0;
  if (c.ssl) {
    std::size_t got = 0;
    const int r = SSL_read_ex(c.ssl.get(), buf, sizeof buf, &got);
    // SSL_get_error consults the thread's error queue, so it must run before the queue is cleared;
    // leftovers would distort a later call's result.
    const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(c.ssl.get(), r);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
      return true; // a record not yet whole, or a post-handshake message
    n = r == 1 ? static_cast<long>(got) : -1;
  } else {
    n = ::recv(c.fd, buf, sizeof buf, 0);
  }
  if (n <= 0) {
    c.ok = false;
    return false;
  }
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

} // namespace zuvo::fuzz
