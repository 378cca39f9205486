// The server's limits with short values: each time limit cuts what it should and nothing else,
// and an oversized header gets 431.
#include "support/engine/engine_fixture.hpp"

#include <algorithm>
#include <string>
#include <thread>

namespace zuvo::test {
namespace {

using namespace std::chrono_literals;
using http::Request;
using http::ResponseWriter;

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

void hello(ResponseWriter& w, const Request&) {
  (void)w.write("hello");
}

class LimitsTest : public EngineTest {};

TEST_P(LimitsTest, ASilentConnectionIsClosedAfterTheFirstHeaderLimit) {
  auto s = serve(hello, {.tlsHandshake = 300ms, .readHeader = 300ms});
  auto c = raw(*s); // over TLS the handshake is done: the header limit runs from its end
  ASSERT_TRUE(c->connected());
  EXPECT_TRUE(c->readUntilClosed());
  EXPECT_EQ(c->received(), "");
}

TEST_P(LimitsTest, AHalfSentHeaderIsClosedAtTheHeaderLimit) {
  auto s = serve(hello, {.readHeader = 300ms});
  auto c = raw(*s);
  ASSERT_TRUE(c->send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "));
  EXPECT_TRUE(c->readUntilClosed());
  EXPECT_EQ(c->received(), "");
}

TEST_P(LimitsTest, AnIdleKeptAliveConnectionIsClosedAtTheIdleLimit) {
  auto s = serve(hello, {.idle = 300ms});
  auto c = raw(*s);
  ASSERT_TRUE(c->send(kGet));
  ASSERT_TRUE(c->readUntil("hello"));
  EXPECT_TRUE(c->readUntilClosed());
}

TEST_P(LimitsTest, LaterHeadersAreTimedFromTheirFirstByte) {
  // No idle limit: a kept-alive connection waits as long as it likes, and the header limit
  // starts only when the next request begins.
  auto s = serve([](ResponseWriter& w, const Request& r) { (void)w.write("at " + r.path); },
                 {.readHeader = 300ms});
  auto c = raw(*s);
  ASSERT_TRUE(c->send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c->readUntil("at /one"));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(c->send("GET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(c->readUntil("at /two"));
  ASSERT_TRUE(c->send("GET /three HTTP/1.1\r\n"));
  EXPECT_TRUE(c->readUntilClosed());
  EXPECT_EQ(c->received().find("at /three"), std::string::npos);
}

TEST_P(LimitsTest, BodiesAndResponsesHaveNoTimeLimit) {
  // Every limit is short, and both the upload and the download pause longer than any of them.
  auto s = serve(
      [](ResponseWriter& w, const Request& r) {
        std::string body;
        std::vector<char> buf(64);
        while (auto n = r.body.read(buf)) {
          if (*n == 0)
            break;
          body.append(buf.data(), *n);
        }
        (void)w.write("got " + body + ";");
        (void)w.flush();
        std::this_thread::sleep_for(700ms);
        (void)w.write("still here");
      },
      {.tlsHandshake = 300ms, .readHeader = 300ms, .idle = 300ms});
  auto c = raw(*s);
  ASSERT_TRUE(c->send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nslow "));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(c->send("body."));
  EXPECT_TRUE(c->readUntil("got slow body.;"));
  EXPECT_TRUE(c->readUntil("still here\r\n0\r\n\r\n")) << c->received();
}

TEST_P(LimitsTest, AnOversizedHeaderGets431AndAClose) {
  auto s = serve(hello, {.maxHeaderBytes = 8192});
  struct Row {
    std::size_t valueBytes;
    const char* statusLine;
  } rows[] = {{4000, "HTTP/1.1 200 OK\r\n"},
              {16000, "HTTP/1.1 431 Request Header Fields Too Large\r\n"}};
  for (const auto& row : rows) {
    auto c = raw(*s);
    ASSERT_TRUE(c->send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(row.valueBytes, 'v') +
                        "\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(c->readUntilClosed());
    EXPECT_EQ(c->received().rfind(row.statusLine, 0), 0u)
        << row.valueBytes << ": " << c->received().substr(0, 80);
  }
}

TEST_P(LimitsTest, FieldsOfAnySizeWithinTheDefaultLimitReachTheHandler) {
  // Over 64 KiB a single field or target is longer than many parsers keep; the limit is the
  // header block's, 1 MiB, whatever its fields.
  auto s = serve([](ResponseWriter& w, const Request& r) {
    std::size_t longest = r.target.size();
    for (const auto& [name, value] : r.header.fields())
      longest = std::max({longest, name.size(), value.size()});
    (void)w.write("longest " + std::to_string(longest));
  });
  struct Row {
    std::string name, what;
    std::size_t bytes;
    const char* statusLine;
  } rows[] = {{"value", "X-A: ", 70'000, "HTTP/1.1 200 OK\r\n"},
              {"name", "X-", 70'000, "HTTP/1.1 200 OK\r\n"},
              {"target", "/", 70'000, "HTTP/1.1 200 OK\r\n"},
              {"half a MiB", "X-A: ", 512 * 1024, "HTTP/1.1 200 OK\r\n"},
              {"over the limit", "X-A: ", (1 << 20) + 1,
               "HTTP/1.1 431 Request Header Fields Too Large\r\n"}};
  for (const auto& row : rows) {
    const std::string big = row.what + std::string(row.bytes, 'v');
    const bool inTarget = row.name == "target";
    const std::string field = row.name == "name" ? big + ": 1" : big;
    auto c = raw(*s);
    ASSERT_TRUE(c->send("GET " + (inTarget ? big : "/") + " HTTP/1.1\r\nHost: x\r\n" +
                        (inTarget ? "" : field + "\r\n") + "Connection: close\r\n\r\n"));
    EXPECT_TRUE(c->readUntilClosed()) << row.name;
    EXPECT_EQ(c->received().rfind(row.statusLine, 0), 0u)
        << row.name << ": " << c->received().substr(0, 80);
    if (std::string(row.statusLine).find("200") != std::string::npos) {
      // A value is what follows "X-A: "; a name or a target is the whole of `big`.
      const std::size_t longest = row.name == "name" || inTarget ? big.size() : row.bytes;
      EXPECT_NE(c->received().find("longest " + std::to_string(longest)), std::string::npos)
          << row.name;
    }
  }
  // The server is still there.
  auto c = raw(*s);
  ASSERT_TRUE(c->send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(c->readUntil("longest "));
}

INSTANTIATE_TEST_SUITE_P(Http1, LimitsTest, ::testing::Values(Wire::Plain, Wire::Tls), wireName);

TEST(TlsLimits, AHandshakeNotDoneInTimeIsClosed) {
  static const TestCerts certs;
  TestServer s([](ResponseWriter&, const Request&) {}, {.tlsHandshake = 300ms}, &certs);
  RawConnection silent(s.port()); // plain TCP: never says hello
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.readUntilClosed());
}

} // namespace
} // namespace zuvo::test
