// HTTP/2 over one TLS connection whose client chose "h2" by ALPN: an nghttp2 server session,
// every stream's handler on the server's IoThreads, all of them at once.
#pragma once

#include "http/asio.hpp"
#include "http/serve_context.hpp"
#include "http/tls_stream.hpp"

#include <string>

namespace zuvo::http {

void startH2Session(ServeContext& ctx, TlsStream stream, std::string remoteAddr);

} // namespace zuvo::http
