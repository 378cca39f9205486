// A TLS connection until its handshake is done. Then ALPN's choice decides which session takes
// the stream over.
#pragma once

#include "http/asio.hpp"
#include "http/serve_context.hpp"

#include <string>

namespace zuvo::http {

void startTlsHandshake(ServeContext& ctx, ssl::context& tls, tcp::socket socket,
                       std::string remoteAddr);

} // namespace zuvo::http
