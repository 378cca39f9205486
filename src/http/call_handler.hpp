// Runs one request's handler against its response, for both protocols. Whatever the handler
// throws ends its own exchange only: the client gets a 500 when nothing of the reply has gone
// out yet, a cut connection (HTTP/1.1) or a reset stream (HTTP/2) otherwise, and the server logs
// one line and goes on.
#pragma once

#include "http/handler.hpp"
#include "http/response_stream.hpp"

namespace zuvo::http {

void callHandler(const Handler& handler, ResponseStream& response, const Request& request);

} // namespace zuvo::http
