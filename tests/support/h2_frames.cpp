/*
 * Builds and reads HTTP/2 frames by hand. The builders return plain byte strings, which a test can
 * alter or join before sending. In the other direction, waitFor and waitForClose pull bytes in
 * through readMore, and parse cuts whole frames out of what the RawConnection has received,
 * acknowledging SETTINGS on the way. parsed_ marks how much of that growing buffer has been
 * consumed.
 */
#include "support/h2_frames.hpp"

namespace zuvo::test::h2 {

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The caller must make sure that four bytes exist from at onward.
std::uint32_t be32(std::string_view p, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<unsigned char>(p[at + i]);
  return v;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((v >> shift) & 0xff);
}

// An HPACK integer with a 7-bit prefix and the H (Huffman) bit clear.
void putLength(std::string& out, std::size_t n) {
  // The prefix itself holds 0 to 126; 127 announces more bytes. A length of 300 goes out as 127,
  // 173, 1: 300 - 127 leaves 173, sent as its low seven bits (45) plus the continuation bit 128,
  // then 173 / 128 = 1.
  if (n < 127) {
    out += static_cast<char>(n);
    return;
  }
  out += static_cast<char>(127);
  n -= 127;
  while (n >= 128) {
    out += static_cast<char>((n % 128) | 128);
    n /= 128;
  }
  out += static_cast<char>(n);
}

} // namespace

std::uint32_t Frame::errorCode() const {
  if (type == kRstStream && payload.size() >= 4)
    return be32(payload, 0);
  // A GOAWAY payload starts with the last stream id, so its code sits at offset 4.
  if (type == kGoaway && payload.size() >= 8)
    return be32(payload, 4);
  return 0xffffffff;
}

std::optional<std::uint32_t> Frame::setting(std::uint16_t id) const {
  if (type != kSettings)
    return std::nullopt;
  // Each entry is a two-byte id and a four-byte value. The first match wins, and a trailing
  // partial entry is ignored.
  for (std::size_t at = 0; at + 6 <= payload.size(); at += 6) {
    const auto got = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[at]) << 8) |
                                                static_cast<unsigned char>(payload[at + 1]));
    if (got == id)
      return be32(payload, at + 2);
  }
  return std::nullopt;
}

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The length field has 24 bits, so the payload must stay below 16 MiB.
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  // The top bit of the stream field is reserved and sent as zero.
  put32(out, stream & 0x7fffffff);
  out += payload;
  return out;
}

std::string headers(std::uint32_t stream, const Fields& fields, bool endStream) {
  std::string block;
  for (const auto& [name, value] : fields) {
    block += '\0'; // literal field without indexing, new name
    putLength(block, name.size());
    block += name;
    putLength(block, value.size());
    block += value;
  }
  return frame(kHeaders, static_cast<std::uint8_t>(kEndHeaders | (endStream ? kEndStream : 0)),
               stream, block);
}

std::string data(std::uint32_t stream, std::string_view bytes, bool endStream) {
  return frame(kData, endStream ? kEndStream : 0, stream, bytes);
}

std::string rstStream(std::uint32_t stream, std::uint32_t code) {
  std::string payload;
  put32(payload, code);
  return frame(kRstStream, 0, stream, payload);
}

Fields get(const std::string& path, const std::string& method) {
  return {{":method", method}, {":scheme", "https"}, {":authority", "127.0.0.1"}, {":path", path}};
}

Connection::Connection(int port, const std::string& caPath) : conn_(port, caPath, false, "h2") {
  if (conn_.connected())
    conn_.send(std::string(kPreface) + frame(kSettings, 0, 0, {}));
}

bool Connection::readMore(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero())
    return false;
  const bool got = conn_.readSome(std::chrono::duration_cast<std::chrono::milliseconds>(left));
  // Parsed even after a failed read, since a read that ends the connection may still have added
  // bytes.
  parse();
  return got;
}

void Connection::parse() {
  const std::string& in = conn_.received();
  while (in.size() - parsed_ >= 9) {
    std::size_t len = 0;
    for (std::size_t i = 0; i < 3; ++i)
      len = (len << 8) | static_cast<unsigned char>(in[parsed_ + i]);
    // An incomplete frame stays unconsumed until a later read brings the rest.
    if (in.size() - parsed_ < 9 + len)
      return;
    Frame f;
    f.type = static_cast<std::uint8_t>(in[parsed_ + 3]);
    f.flags = static_cast<std::uint8_t>(in[parsed_ + 4]);
    f.stream = be32(in, parsed_ + 5) & 0x7fffffff;
    f.payload = in.substr(parsed_ + 9, len);
    parsed_ += 9 + len;
    // An acknowledgement is itself a SETTINGS frame and must not be answered with another.
    if (f.type == kSettings && !(f.flags & kAck))
      conn_.send(frame(kSettings, kAck, 0, {}));
    frames_.push_back(std::move(f));
  }
}

std::optional<Frame> Connection::waitFor(const std::function<bool(const Frame&)>& match,
                                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Starts from the oldest frame, so one that arrived before this call, or that an earlier call
  // returned, can match again.
  std::size_t checked = 0;
  for (;;) {
    for (; checked < frames_.size(); ++checked)
      if (match(frames_[checked]))
        return frames_[checked];
    // Gives up only when the read failed and added no frame; frames that came with the close are
    // still checked.
    if (!readMore(deadline) && checked == frames_.size())
      return std::nullopt;
  }
}

bool Connection::waitForClose(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!conn_.closed())
    if (!readMore(deadline) && !conn_.closed())
      return false;
  return true;
}

} // namespace zuvo::test::h2
