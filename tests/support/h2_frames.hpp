// HTTP/2 spoken by hand over a TLS connection that negotiated "h2", for tests that send what no
// real client would: malformed header blocks, oversized frames, floods of resets. Header blocks
// are literal HPACK fields, so names go out exactly as written.
#pragma once

#include "support/raw_connection.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::test::h2 {

enum Type : std::uint8_t {
  kData = 0,
  kHeaders = 1,
  kRstStream = 3,
  kSettings = 4,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
};
enum Flag : std::uint8_t { kEndStream = 1, kAck = 1, kEndHeaders = 4 };
enum Code : std::uint32_t {
  kNoError = 0,
  kProtocolError = 1,
  kFlowControlError = 3,
  kFrameSizeError = 6,
  kRefusedStream = 7,
  kCancel = 8,
};
enum Setting : std::uint16_t {
  kMaxConcurrentStreams = 3,
  kInitialWindowSize = 4,
  kMaxHeaderListSize = 6
};

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;

  // The error code of a RST_STREAM or GOAWAY frame.
  std::uint32_t errorCode() const;
  // The value of a setting in a SETTINGS frame.
  std::optional<std::uint32_t> setting(std::uint16_t id) const;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload);
// A HEADERS frame with END_HEADERS (and END_STREAM when asked) carrying the fields.
std::string headers(std::uint32_t stream, const Fields& fields, bool endStream);
std::string data(std::uint32_t stream, std::string_view bytes, bool endStream);
std::string rstStream(std::uint32_t stream, std::uint32_t code);
// The fields of a GET of the path from the test server.
Fields get(const std::string& path, const std::string& method = "GET");

// A connection that has sent the client preface with an empty SETTINGS frame, and acknowledges
// the server's SETTINGS as it reads them.
class Connection {
public:
  Connection(int port, const std::string& caPath);

  bool ok() const { return conn_.connected(); }
  bool send(std::string_view bytes) { return conn_.send(bytes); }
  // Reads until a frame that matches arrives and returns it; nullopt when the server closed
  // first or the time ran out.
  std::optional<Frame> waitFor(const std::function<bool(const Frame&)>& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until the server closes; false when the time ran out first.
  bool waitForClose(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Every frame read so far.
  const std::vector<Frame>& frames() const { return frames_; }

private:
  bool readMore(std::chrono::steady_clock::time_point deadline);
  void parse();

  RawConnection conn_;
  std::size_t parsed_ = 0;
  std::vector<Frame> frames_;
};

} // namespace zuvo::test::h2
