// What a Listener holds: the listening socket and the io_context it belongs to. Server::serve
// adopts both, so the socket never has to move between io_contexts (which Windows forbids for a
// socket already tied to a completion port).
#pragma once

#include "http/asio.hpp"
#include "http/listener.hpp"

#include <memory>

namespace zuvo::http {

struct Listener::Impl {
  std::shared_ptr<net::io_context> ioc = std::make_shared<net::io_context>();
  tcp::acceptor acceptor{*ioc};
};

} // namespace zuvo::http
