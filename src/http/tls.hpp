// The server's TLS context and the protocol choice made by ALPN during the handshake.
#pragma once

#include "base/result.hpp"
#include "http/asio.hpp"

#include <string_view>

namespace zuvo::http {

// A server context from the PEM texts of the certificate chain and its key. Everything else is
// left at the TLS library's defaults.
Result<ssl::context> makeServerTls(std::string_view certChainPem, std::string_view keyPem);

// What the session after the handshake speaks.
enum class AppProtocol { Http1, Http2 };

// The protocol ALPN settled on; HTTP/1.1 when the client sent no ALPN or nothing matched.
AppProtocol negotiatedProtocol(SSL* ssl);

} // namespace zuvo::http
