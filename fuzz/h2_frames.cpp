// HTTP/2 frames through the engine: a TLS connection to the engine's server on 127.0.0.1 that
// negotiated "h2", carrying the input's frames into the session's nghttp2 callbacks, and the
// requests that come out of them through the app server's route table (token gate, uploads,
// offered files, static files) to the agent's handlers.
//
// Input: a list of records, each starting with a byte whose value modulo 6 gives its kind.
//   0 raw:     length (2 bytes), then that many bytes, sent as they are
//   1 frame:   type, flags, stream id (1 byte each), payload length (2 bytes), payload
//   2 headers: flags, stream id, field count (1 byte each), then each field as name NUL value
//              NUL; the block is HPACK-encoded, and split into HEADERS and CONTINUATION when
//              the flags lack END_HEADERS
//   3 request: flags, stream id, method (1 byte each), path NUL, field count, fields as above:
//              a HEADERS frame with END_HEADERS and the four pseudo-fields ahead of the fields
//   4 data:    flags, stream id (1 byte each), length (2 bytes), bytes
//   5 sync:    a PING, and a wait for its answer, so that the handlers begun so far run first
// The client preface and an empty SETTINGS frame go first. After the last record the target waits
// until every handler has returned or waits for body bytes that will never come, lets the responses
// out, and closes. With ZUVO_FUZZ_SHOW set in the environment it lists the frames the server sent.
#include "agent/routes.hpp"
#include "support/client.hpp"
#include "support/fuzz_agent.hpp"
#include "support/fuzz_target.hpp"
#include "support/input.hpp"
#include "support/loopback_server.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zuvo;
using namespace std::chrono_literals;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::uint8_t kData = 0, kHeaders = 1, kSettings = 4, kPing = 6, kGoaway = 7,
                       kContinuation = 9;
constexpr std::uint8_t kEndHeaders = 4, kAck = 1;
constexpr std::array<std::string_view, 6> kMethods = {"GET",  "POST",   "PUT",
                                                      "HEAD", "DELETE", "OPTIONS"};

struct Harness {
  fuzz::FuzzAgent agent;
  fuzz::FuzzCert cert;
  fuzz::HandlerGauge gauge;
  std::unique_ptr<fuzz::LoopbackServer> server;

  Harness() {
    http::ServerLimits limits;
    limits.tlsHandshake = 5s;
    limits.readHeader = 5s;
    limits.idle = 5s;
    server = std::make_unique<fuzz::LoopbackServer>(gauge.wrap(appRoutes(agent.agent())), limits,
                                                    cert.files());
  }
};

// Started with the first input: AFL++ forks its runs after start-up, and threads do not survive
// a fork. Never destroyed: the server runs as long as the process, as a fuzzed program does; a
// shutdown at exit would race the engine's detached threads as they leave.
Harness& harness() {
  static Harness& h = *new Harness;
  return h;
}

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
  std::string f;
  const auto n = static_cast<std::uint32_t>(payload.size());
  f += static_cast<char>((n >> 16) & 0xff);
  f += static_cast<char>((n >> 8) & 0xff);
  f += static_cast<char>(n & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  f += static_cast<char>((stream >> 24) & 0x7f);
  f += static_cast<char>((stream >> 16) & 0xff);
  f += static_cast<char>((stream >> 8) & 0xff);
  f += static_cast<char>(stream & 0xff);
  f += payload;
  return f;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// HPACK with one dynamic table for the whole connection, as a client keeps it.
class Encoder {
public:
  Encoder() { nghttp2_hd_deflate_new(&deflater_, 4096); }
  ~Encoder() { nghttp2_hd_deflate_del(deflater_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  std::string encode(const Fields& fields) {
    std::vector<nghttp2_nv> nv;
    for (const auto& [name, value] : fields)
      nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE});
    std::string out(nghttp2_hd_deflate_bound(deflater_, nv.data(), nv.size()), '\0');
    const auto n = nghttp2_hd_deflate_hd(deflater_, reinterpret_cast<std::uint8_t*>(out.data()),
                                         out.size(), nv.data(), nv.size());
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
  }

private:
  nghttp2_hd_deflater* deflater_ = nullptr;
};

Fields readFields(fuzz::Input& in) {
  Fields fields;
  for (std::uint8_t count = in.byte(); count > 0 && !in.empty(); --count) {
    std::string name(in.text());
    fields.emplace_back(std::move(name), std::string(in.text()));
  }
  return fields;
}

// The server's frames, read as they come, to find the answers to our PINGs.
class Reader {
public:
  explicit Reader(fuzz::Client& c) : client_(c) {}

  // Reads until the PING with this payload is acknowledged; false when the connection closed or
  // the time ran out first.
  bool waitForPingAck(std::string_view opaque, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (bytes_.size() - at_ >= 9) {
        const auto* h = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at_);
        const std::size_t len = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
        if (bytes_.size() - at_ < 9 + len)
          break;
        const bool ack = h[3] == kPing && (h[4] & kAck) != 0 &&
                         std::string_view(bytes_).substr(at_ + 9, len) == opaque;
        at_ += 9 + len;
        if (ack)
          return true;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline ||
          !client_.readSome(bytes_,
                            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
        return false;
    }
  }

  // Every frame the server sent, one line each, with the payload of DATA and the debug text of
  // GOAWAY: for looking at what an input did.
  void show() const {
    for (std::size_t at = 0; bytes_.size() - at >= 9;) {
      const auto* h = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at);
      const std::size_t len = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
      const std::uint32_t stream = (std::uint32_t{h[5]} << 24 | std::uint32_t{h[6]} << 16 |
                                    std::uint32_t{h[7]} << 8 | h[8]) &
                                   0x7fffffff;
      std::string_view payload = std::string_view(bytes_).substr(at + 9, len);
      if (h[3] == kGoaway)
        payload.remove_prefix(std::min<std::size_t>(8, payload.size())); // its debug text
      else if (h[3] != kData)
        payload = {};
      std::fprintf(stderr, "< type %u flags %u stream %u length %zu %.*s\n", h[3], h[4], stream,
                   len, static_cast<int>(payload.size()), payload.data());
      at += 9 + len;
    }
  }

private:
  fuzz::Client& client_;
  std::string bytes_;
  std::size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  {
    fuzz::Client client(h.server->port(), true, "h2");
    FUZZ_CHECK(client.connected() && client.alpn() == "h2");
    Reader reader(client);
    Encoder encoder;
    fuzz::Input in(data, size);
    bool open = client.send(std::string(kPreface) + frame(kSettings, 0, 0, ""));
    int pings = 0;
    auto sync = [&](std::chrono::milliseconds limit) {
      const std::string opaque = "fuzzing" + std::to_string(pings++ % 10);
      return client.send(frame(kPing, 0, 0, opaque)) && reader.waitForPingAck(opaque, limit);
    };

    while (open && !in.empty()) {
      std::string out;
      switch (in.byte() % 6) {
      case 0:
        out = in.bytes(in.u16());
        break;
      case 1: {
        const std::uint8_t type = in.byte(), flags = in.byte(), stream = in.byte();
        out = frame(type, flags, stream, in.bytes(in.u16()));
        break;
      }
      case 2: {
        const std::uint8_t flags = in.byte(), stream = in.byte();
        const std::string block = encoder.encode(readFields(in));
        if (flags & kEndHeaders) {
          out = frame(kHeaders, flags, stream, block);
        } else { // the block in two frames
          const std::size_t half = block.size() / 2;
          out = frame(kHeaders, flags, stream, std::string_view(block).substr(0, half)) +
                frame(kContinuation, kEndHeaders, stream, std::string_view(block).substr(half));
        }
        break;
      }
      case 3: {
        const std::uint8_t flags = in.byte(), stream = in.byte();
        Fields fields{{":method", std::string(kMethods[in.byte() % kMethods.size()])},
                      {":scheme", "https"},
                      {":authority", "127.0.0.1"},
                      {":path", std::string(in.text())}};
        for (auto& f : readFields(in))
          fields.push_back(std::move(f));
        out = frame(kHeaders, static_cast<std::uint8_t>(flags | kEndHeaders), stream,
                    encoder.encode(fields));
        break;
      }
      case 4: {
        const std::uint8_t flags = in.byte(), stream = in.byte();
        out = frame(kData, flags, stream, in.bytes(in.u16()));
        break;
      }
      case 5:
        open = sync(1s);
        break;
      }
      if (!out.empty())
        open = client.send(out);
    }

    // Everything sent has been read; the handlers it started finish or wait for more body.
    if (open && sync(2s)) {
      const auto deadline = std::chrono::steady_clock::now() + 1s;
      while (!h.gauge.stalled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200us);
      (void)sync(1s); // the responses go out before the answer to this
    }
    if (std::getenv("ZUVO_FUZZ_SHOW"))
      reader.show();
  } // the connection closes: handlers still waiting for body bytes fail and return
  FUZZ_CHECK(fuzz::waitUntilIdle(h.gauge, 2s));
  h.agent.reset();
  return 0;
}
