#include "http/call_handler.hpp"

#include "http/failure_log.hpp"

#include <exception>

namespace zuvo::http {

void callHandler(const Handler& handler, ResponseStream& response, const Request& request) {
  try {
    handler(response, request);
    response.finish();
    return;
  } catch (...) {
    // The path as sent holds no control characters (the request was refused otherwise), and
    // the query stays out of the log: it may carry the access token.
    logFailure("handler for " + request.method + " " + request.rawPath + " failed",
               std::current_exception());
  }
  response.abort();
}

} // namespace zuvo::http
