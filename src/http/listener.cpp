#include "http/listener.hpp"

#include "http/listener_impl.hpp"

#include <string>

namespace zuvo::http {

Listener::Listener() = default;
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

int Listener::port() const {
  if (!impl)
    return 0;
  boost::system::error_code ec;
  const auto ep = impl->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

namespace {

// Errors that mean "this machine has no IPv6", as opposed to "the port is taken".
bool noIPv6(const boost::system::error_code& ec) {
  return ec == net::error::address_family_not_supported || ec == net::error::no_protocol_option ||
         ec == boost::system::errc::address_not_available ||
         ec == boost::system::errc::protocol_not_supported;
}

boost::system::error_code openBound(tcp::acceptor& a, const tcp::endpoint& ep) {
  boost::system::error_code ec;
  a.open(ep.protocol(), ec);
  if (!ec && ep.protocol() == tcp::v6())
    a.set_option(net::ip::v6_only(false), ec);
  // ZUVO_REUSE_ADDRESS comes from the build: 1 where SO_REUSEADDR only lets a new listener past
  // old connections in TIME_WAIT (POSIX), 0 where it would let two listeners share a port.
  if (!ec && ZUVO_REUSE_ADDRESS)
    a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec)
    a.bind(ep, ec);
  if (!ec)
    a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    a.close(ignored);
  }
  return ec;
}

} // namespace

Result<Listener> listenTCP(int port) {
  if (port < 0 || port > 65535)
    return fail("listen: port " + std::to_string(port) + " out of range");
  const auto p = static_cast<unsigned short>(port);
  Listener l;
  l.impl = std::make_unique<Listener::Impl>();
  // One dual-stack socket serves IPv6 and IPv4 alike; IPv4 alone where IPv6 is missing.
  auto ec = openBound(l.impl->acceptor, tcp::endpoint(net::ip::address_v6::any(), p));
  if (ec && noIPv6(ec))
    ec = openBound(l.impl->acceptor, tcp::endpoint(net::ip::address_v4::any(), p));
  if (ec)
    return fail("listen tcp :" + std::to_string(port) + ": " + ec.message(), ec);
  return l;
}

} // namespace zuvo::http
