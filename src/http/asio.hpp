// The engine's own view of Asio, Beast and OpenSSL. Only the engine's .cpp files include this;
// the public headers (handler.hpp, server.hpp) stay free of them.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zuvo::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// The transport of a plain connection; TLS connections run over TlsStream (tls_stream.hpp).
using PlainStream = beast::tcp_stream;

using Strand = net::strand<net::io_context::executor_type>;

} // namespace zuvo::http
