// The engine's own view of Asio, Beast and OpenSSL. Only the engine's .cpp files include this;
// the public headers (handler.hpp, server.hpp) stay free of them.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace zuvo::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// The two transports a connection runs over once it is accepted (and, for TLS, handshaken).
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

using Strand = net::strand<net::io_context::executor_type>;

} // namespace zuvo::http
