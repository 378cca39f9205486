// The handler contract: a handler is a plain synchronous function of the response being written
// and the request, so that a route reads its body and writes its reply as straight-line code with
// blocking file calls, and never has to be split into callbacks. A handler may wait for minutes (a
// desktop dialog) without holding up other requests: the engine runs it on the I/O thread that read
// its request, and another thread takes the loop over when it waits or takes long (IoThreads).
// HTTP/1.1 and HTTP/2 serve the same interface.
#pragma once

#include "base/result.hpp"
#include "http/header.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zuvo::http {

// The request body as a stream. The engine reads from the connection only as the handler asks,
// so a body is never held whole in memory, and on HTTP/2 the flow-control window opens as the
// handler consumes.
class BodyReader {
public:
  virtual ~BodyReader() = default;
  // Up to buf.size() bytes; 0 means the body has ended. An error means it cannot be read on
  // (the client went away, a reset stream, broken framing).
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
};

struct Request {
  std::string method;   // "GET", "POST", ... as sent
  std::string target;   // the request target as sent: raw path and query
  std::string path;     // the target's path, percent-decoded
  std::string rawPath;  // the target's path as sent
  std::string rawQuery; // after the "?", without it; "" when absent
  Header header;        // on HTTP/2 the ":authority" arrives as "Host"
  BodyReader& body;
  std::string remoteAddr; // "ip:port" of the peer
  int protoMajor = 1;     // 1 or 2
  bool tls = false;
};

class ResponseWriter {
public:
  virtual ~ResponseWriter() = default;
  // The response header; changes after writeHeader (or the first write) have no effect.
  virtual Header& header() = 0;
  // Sends the status line with the header. Only the first call counts.
  virtual void writeHeader(int status) = 0;
  // Appends to the body, calling writeHeader(200) first if needed. Blocks while the client is
  // slower than the handler (bounded buffering), and fails once the client has gone. For HEAD
  // requests, and statuses without a body, the bytes are counted and dropped.
  virtual Result<void> write(std::string_view bytes) = 0;
  // Sends what is buffered now instead of when the buffer fills or the handler returns.
  virtual Result<void> flush() = 0;

  // Appends up to `max` bytes that `fill` puts into the span it is given, as write does. A writer
  // with a buffer of its own lets `fill` read straight into it, so a file served through the
  // engine is copied once less. `fill` gives how many bytes it put there (0 when its source has
  // ended) or an error, and must not throw. Gives how many bytes were appended.
  using Filler = std::function<Result<std::size_t>(std::span<char>)>;
  virtual Result<std::size_t> writeFrom(std::size_t max, const Filler& fill) {
    std::string buf(std::min<std::size_t>(max, 1 << 20), '\0');
    auto n = fill(buf);
    if (!n || *n == 0)
      return n;
    const std::size_t got = std::min(*n, buf.size());
    if (auto w = write(std::string_view(buf).substr(0, got)); !w)
      return std::unexpected(std::move(w.error()));
    return got;
  }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// Middleware is a function from a Handler to a Handler.
using Middleware = std::function<Handler(Handler)>;

} // namespace zuvo::http
