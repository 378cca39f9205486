// The engine's own view of Asio, Beast and OpenSSL. Only the engine's .cpp files include this;
// the public headers (handler.hpp, server.hpp) stay free of them.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <limits>

namespace zuvo::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// The transport of a plain connection; TLS connections run over TlsStream (tls_stream.hpp).
using PlainStream = beast::tcp_stream;

using Strand = net::strand<net::io_context::executor_type>;

// A completion condition for net::async_write that hands the stream all that is left in each
// write_some. Asio's default passes at most 64 KiB a call, which would cut a 128 KiB body block
// into two TLS writes and two trips through the I/O loop.
struct WholeWrites {
  std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

} // namespace zuvo::http
