// Whether a connection's next read would find bytes without waiting for the network. A session
// that reads on a handler's behalf gives what came back to back in one hand-off: each one wakes
// the handler's thread, and the handler's next read wakes the loop's.
#pragma once

#include "http/asio.hpp"
#include "http/tls_stream.hpp"

namespace zuvo::http {

inline bool bytesAtHand(PlainStream& stream) {
  boost::system::error_code ec;
  return stream.socket().available(ec) > 0;
}

inline bool bytesAtHand(TlsStream& stream) {
  return stream.bytesAtHand();
}

} // namespace zuvo::http
