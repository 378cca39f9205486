// HTTP/1.1 over one connection, plain or TLS (after the handshake): requests one after the other,
// each handler on the server's IoThreads, keep-alive between them.
#pragma once

#include "http/asio.hpp"
#include "http/serve_context.hpp"
#include "http/tls_stream.hpp"

#include <string>

namespace zuvo::http {

void startH1Session(ServeContext& ctx, PlainStream stream, std::string remoteAddr);
void startH1Session(ServeContext& ctx, TlsStream stream, std::string remoteAddr);

} // namespace zuvo::http
