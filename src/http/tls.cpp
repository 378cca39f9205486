/*
 * Builds a server context from PEM text and installs an ALPN callback on it. OpenSSL runs that
 * callback during a handshake whose client offers ALPN, and negotiatedProtocol later reads the
 * outcome from the connection.
 */
#include "http/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace zuvo::http {

namespace {

// The protocols offered to clients, in the server's order of preference, in ALPN wire form
// (a length byte before each name).
constexpr unsigned char kAlpnOffer[] = "\x02h2\x08http/1.1";
// Leaves out the literal's closing zero, which is not wire form: 3 + 9 = 12 bytes.
constexpr unsigned kAlpnOfferSize = sizeof(kAlpnOffer) - 1;

int selectAlpn(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
               unsigned int inLen, void*) {
  // The server's preference wins: the first of ours that the client also offers.
  unsigned char* chosen = nullptr;
  // Without a match OpenSSL still sets chosen to a fallback, so the return value decides. NOACK
  // lets the handshake go on without ALPN.
  if (SSL_select_next_proto(&chosen, outLen, kAlpnOffer, kAlpnOfferSize, in, inLen) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string lastSslError() {
  std::string text;
  // ERR_get_error removes what it returns, oldest first, so the thread's queue ends up empty.
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty())
      text += "; ";
    text += buf;
  }
  return text;
}

} // namespace

Result<ssl::context> makeServerTls(std::string_view certChainPem, std::string_view keyPem) {
  ssl::context ctx{ssl::context::tls_server};
  boost::system::error_code ec;
  ctx.use_certificate_chain(net::buffer(certChainPem.data(), certChainPem.size()), ec);
  if (ec)
    return fail("tls: certificate: " + ec.message(), ec);
  ctx.use_private_key(net::buffer(keyPem.data(), keyPem.size()), ssl::context::pem, ec);
  if (ec)
    return fail("tls: private key: " + ec.message(), ec);
  if (SSL_CTX_check_private_key(ctx.native_handle()) != 1)
    return fail("tls: private key does not match the certificate: " + lastSslError());
  SSL_CTX_set_alpn_select_cb(ctx.native_handle(), selectAlpn, nullptr);
  return ctx;
}

AppProtocol negotiatedProtocol(SSL* ssl) {
  const unsigned char* name = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl, &name, &len);
  // The name has no terminating zero, and it is null when no protocol was selected, which gives an
  // empty view and so Http1.
  const std::string_view proto(reinterpret_cast<const char*>(name), name ? len : 0);
  return proto == "h2" ? AppProtocol::Http2 : AppProtocol::Http1;
}

} // namespace zuvo::http
