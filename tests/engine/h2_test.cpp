// What only HTTP/2 has: streams side by side on one connection, flow control, resets, GOAWAY,
// and the checks a strict peer expects, driven by curl and by frames written by hand.
#include "support/curl_client.hpp"
#include "support/engine/gate.hpp"
#include "support/engine/memory.hpp"
#include "support/engine/test_certs.hpp"
#include "support/engine/test_server.hpp"
#include "support/h2_frames.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace zuvo::test {
namespace {

using http::Request;
using http::ResponseWriter;
using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1 << 20;

// Created on the first call and shared by the tests of this file. Being static, it outlives the
// servers, which are given its address.
const TestCerts& certs() {
  static const TestCerts c;
  return c;
}

// Servers from serve() speak TLS, where HTTP/2 is negotiated. call() prepares a curl request for
// behaviour an ordinary client sees; frames() opens a connection for exact frame sequences that
// curl would not send.
class H2Test : public ::testing::Test {
protected:
  std::unique_ptr<TestServer> serve(http::Handler h, http::ServerLimits limits = {}) {
    return std::make_unique<TestServer>(std::move(h), limits, &certs());
  }

  static HttpCall call(const TestServer& s, const std::string& path, std::string method = "GET") {
    HttpCall c;
    c.method = std::move(method);
    c.url = s.url(path);
    c.caPath = certs().caPath();
    c.http2 = true;
    // An Expect field with no value makes curl leave the field out, so uploads start without
    // waiting for a 100 Continue.
    c.headers = {"Expect:"};
    return c;
  }

  // Static, like call(), so that the lambdas in test tables can use it without a fixture object.
  // The returned pointer owns the connection, and dropping it disconnects.
  static std::unique_ptr<h2::Connection> frames(const TestServer& s) {
    auto c = std::make_unique<h2::Connection>(s.port(), certs().caPath());
    EXPECT_TRUE(c->ok());
    return c;
  }
};

// Stands for a file a handler has open: tests check that it is closed whatever ends the stream.
struct OpenFile {
  explicit OpenFile(Gate& closed) : closed_(closed) {}
  // Runs however the handler leaves its scope, by a return or an exception, which is how a real
  // file handle would be released.
  ~OpenFile() { closed_.open(); }
  Gate& closed_;
};

// Writes a long body until a write fails, holding an OpenFile all along.
void endlessDownload(ResponseWriter& w, Gate& started, Gate& closed,
                     std::atomic<bool>& writeFailed) {
  OpenFile file(closed);
  const std::string piece(64 * 1024, 'x');
  for (int i = 0; i < 64 * 1024; ++i) { // 4 GiB at most: bounded even if nothing stops it
    if (!w.write(piece)) {
      // Set before the return destroys file and opens closed. A test that waits for closed and
      // then reads writeFailed therefore sees the final value.
      writeFailed = true;
      return;
    }
    // Five pieces, 327680 bytes, have been accepted by then, so a test that waits for started
    // knows that the download is really under way.
    if (i == 4)
      started.open();
  }
}

TEST_F(H2Test, TlsOffersH2AndHttp11) {
  auto s = serve(
      [](ResponseWriter& w, const Request& r) { (void)w.write(std::to_string(r.protoMajor)); });
  auto c = call(*s, "/");
  const auto two = fetch(c);
  ASSERT_TRUE(two.ok()) << two.error;
  EXPECT_EQ(two.protoMajor, 2);
  EXPECT_EQ(two.body, "2");
  // Same server and same URL, with one setting changed: the handler's own protoMajor shows which
  // protocol was agreed.
  c.http2 = false;
  const auto one = fetch(c);
  ASSERT_TRUE(one.ok()) << one.error;
  EXPECT_EQ(one.protoMajor, 1);
  EXPECT_EQ(one.body, "1");
}

TEST_F(H2Test, PlainHttpStaysHttp11) {
  // No certificates are passed, unlike in serve(), so this server speaks plain TCP.
  TestServer s(
      [](ResponseWriter& w, const Request& r) { (void)w.write(std::to_string(r.protoMajor)); });
  // No h2c: an upgrade offer is answered in HTTP/1.1, and the HTTP/2 preface is a bad request.
  RawConnection upgrade(s.port());
  upgrade.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade, HTTP2-Settings\r\n"
               "Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQAAP__\r\n\r\n");
  // The blank line that ends the head followed by the body "1", which is the protoMajor the
  // handler saw.
  EXPECT_TRUE(upgrade.readUntil("\r\n\r\n1"));
  EXPECT_EQ(upgrade.received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << upgrade.received();
  RawConnection preface(s.port());
  // These 24 bytes open a client's side of HTTP/2. A server that understood them here would answer
  // with frames, not with a status line.
  preface.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_TRUE(preface.readUntilClosed());
  EXPECT_EQ(preface.received().rfind("HTTP/1.1 400 ", 0), 0u) << preface.received();
}

TEST_F(H2Test, AuthorityReachesTheHandlerAsHost) {
  std::mutex mu;
  std::string host, cookie;
  auto s = serve([&](ResponseWriter& w, const Request& r) {
    std::lock_guard lock(mu);
    host = r.header.get("Host");
    cookie = r.header.get("Cookie");
    (void)w.write("ok");
  });
  auto c = call(*s, "/");
  c.headers.push_back("Cookie: a=1; b=2");
  const auto reply = fetch(c);
  ASSERT_TRUE(reply.ok()) << reply.error;
  std::lock_guard lock(mu);
  // The port is part of the authority because it is not the default for https, and the handler
  // must find it in Host unchanged.
  EXPECT_EQ(host, "127.0.0.1:" + std::to_string(s->port()));
  EXPECT_EQ(cookie, "a=1; b=2");
}

TEST_F(H2Test, ConnectionSpecificFieldsNeverGoOut) {
  auto s = serve([](ResponseWriter& w, const Request&) {
    w.header().set("Connection", "close");
    w.header().set("Keep-Alive", "timeout=5");
    w.header().set("Transfer-Encoding", "chunked");
    w.header().set("Upgrade", "websocket");
    w.header().set("Proxy-Connection", "keep-alive");
    // An ordinary field set next to the forbidden ones. Its arrival shows that just the listed
    // names are filtered, not everything the handler sets.
    w.header().set("X-Kept", "yes");
    (void)w.write("body");
  });
  CurlClient client;
  const auto reply = client.perform(call(*s, "/"));
  ASSERT_TRUE(reply.ok()) << reply.error; // curl refuses a response that carries them
  EXPECT_EQ(reply.body, "body");
  EXPECT_EQ(reply.header("x-kept"), "yes");
  for (const char* name :
       {"Connection", "Keep-Alive", "Transfer-Encoding", "Upgrade", "Proxy-Connection"})
    EXPECT_FALSE(reply.hasHeader(name)) << name;
  EXPECT_EQ(client.perform(call(*s, "/")).newConnections, 0); // "close" closed nothing
}

// A stream whose handler waits delays neither a stream beside it on the same connection nor the
// connection itself.
TEST_F(H2Test, ABlockedStreamDelaysNoOtherOnTheSameConnection) {
  Gate started, release;
  std::mutex mu;
  // remoteAddr holds the client's address and port, so two equal entries mean that both requests
  // came over the same TCP connection.
  std::vector<std::string> peers;
  auto s = serve([&](ResponseWriter& w, const Request& r) {
    {
      // The inner scope gives the lock back before the handler waits for release. Held any longer,
      // it would make /quick wait on mu and the test would blame the engine.
      std::lock_guard lock(mu);
      peers.push_back(r.remoteAddr);
    }
    if (r.path == "/block") {
      started.open();
      // Bounded, so that a failed assertion before release.open() does not leave the handler
      // waiting for good.
      release.wait(60s);
    }
    (void)w.write("done " + r.path);
  });

  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  std::string bodies[2];
  auto add = [&](const std::string& path, std::string* body) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, s->url(path).c_str());
    curl_easy_setopt(e, CURLOPT_CAINFO, certs().caPath().c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // Makes curl wait to learn whether the existing connection can carry another stream, instead
    // of opening a second one right away.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 60000L);
    // curl keeps just this pointer, while it copies the URL string above. The strings in bodies
    // must therefore live until the transfers are over.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, body);
    // The unary plus turns the lambda into a plain function pointer, which a variadic call such as
    // curl_easy_setopt needs.
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION,
        +[](char* d, std::size_t size, std::size_t n, void* u) -> std::size_t {
          static_cast<std::string*>(u)->append(d, size * n);
          // curl takes a return value other than the number of bytes offered as an error and
          // aborts the transfer.
          return size * n;
        });
    curl_multi_add_handle(multi, e);
    return e;
  };
  // Runs the transfers until one of them is done; false when the time runs out first.
  auto runUntilDone = [&](CURL* want) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // Messages about other transfers are taken from the queue and dropped, so wait for transfers
      // in the order they finish. Here the blocked one cannot finish before release opens.
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == want)
          return m->data.result == CURLE_OK;
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    return false;
  };

  CURL* blocked = add("/block", &bodies[0]);
  // The second stream starts only once the first has reached its handler.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The transfers run on this very thread, so waiting on the gate would stop the request from ever
  // being sent. The loop drives curl and looks at the gate in between.
  while (!started.isOpen() && std::chrono::steady_clock::now() < deadline) {
    int running = 0;
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  ASSERT_TRUE(started.isOpen());
  CURL* quick = add("/quick", &bodies[1]);
  EXPECT_TRUE(runUntilDone(quick));
  EXPECT_EQ(bodies[1], "done /quick");
  // The quick stream has finished while the other handler still waits, which is what the test is
  // about.
  EXPECT_FALSE(release.isOpen());
  release.open();
  EXPECT_TRUE(runUntilDone(blocked));
  EXPECT_EQ(bodies[0], "done /block");
  long connects = 0;
  curl_easy_getinfo(quick, CURLINFO_NUM_CONNECTS, &connects);
  EXPECT_EQ(connects, 0); // multiplexed on the first stream's connection
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0], peers[1]);
  }
  // libcurl wants the easy handles taken out of the multi handle before they are cleaned up, and
  // the multi handle cleaned up last.
  for (CURL* e : {blocked, quick}) {
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
  }
  curl_multi_cleanup(multi);
}

// Whatever ends a stream in the middle of a download, the handler's next write fails and what
// it opened is closed.
TEST_F(H2Test, AnEndedStreamFailsTheHandlersWriteAndClosesItsFile) {
  struct Row {
    const char* name;
    // Each client ends stream 1 in its own way and returns. The checks on the handler come
    // afterwards and are the same for the three rows.
    std::function<void(const TestServer&, Gate& started)> client;
  } rows[] = {
      {"curl gives up",
       [](const TestServer& s, Gate&) {
         auto c = call(s, "/");
         c.keepBody = false;
         std::int64_t seen = 0;
         c.onBody = [&](std::string_view piece) {
           seen += static_cast<std::int64_t>(piece.size());
           // Answering false makes curl abort the transfer after 2 MiB, hence the failed fetch
           // expected below.
           return seen < 2 * kMiB;
         };
         EXPECT_FALSE(fetch(c).ok());
       }},
      {"RST_STREAM",
       [](const TestServer& s, Gate& started) {
         auto c = frames(s);
         c->send(h2::headers(1, h2::get("/"), true));
         // Waits until data is flowing, so that the reset hits a handler in the middle of its
         // writes. A failed ASSERT leaves this lambda alone, not the test.
         ASSERT_TRUE(started.wait());
         c->send(h2::rstStream(1, h2::kCancel));
         // The connection goes on: a PING is answered.
         c->send(h2::frame(h2::kPing, 0, 0, "12345678"));
         EXPECT_TRUE(c->waitFor(
             [](const h2::Frame& f) { return f.type == h2::kPing && (f.flags & h2::kAck); }));
       }},
      {"the peer vanishes",
       [](const TestServer& s, Gate& started) {
         auto c = frames(s);
         c->send(h2::headers(1, h2::get("/"), true));
         ASSERT_TRUE(started.wait());
       }}, // the connection closes here
  };
  for (const auto& row : rows) {
    // Declared before the server and so destroyed after it, since the handler uses them by
    // reference.
    Gate started, closed;
    std::atomic<bool> writeFailed{false};
    auto s = serve([&](ResponseWriter& w, const Request&) {
      endlessDownload(w, started, closed, writeFailed);
    });
    row.client(*s, started);
    // The wait comes first: closed opens after writeFailed has been set, so the next check cannot
    // run too early.
    EXPECT_TRUE(closed.wait()) << row.name;
    EXPECT_TRUE(writeFailed) << row.name;
  }
}

TEST_F(H2Test, AResetUploadFailsTheHandlersRead) {
  Gate reading, closed;
  std::atomic<bool> readFailed{false};
  auto s = serve([&](ResponseWriter&, const Request& r) {
    OpenFile file(closed);
    std::vector<char> buf(4096);
    for (int i = 0; i < 1000; ++i) {
      auto n = r.body.read(buf);
      if (!n) {
        // Set before the return destroys file, so it is settled once closed opens.
        readFailed = true;
        return;
      }
      if (*n == 0)
        return;
      reading.open();
    }
  });
  auto c = frames(*s);
  // Neither frame carries END_STREAM. The upload stays open and the handler's next read has to
  // wait for bytes that the reset then rules out.
  c->send(h2::headers(1, h2::get("/", "POST"), false) + h2::data(1, "some bytes", false));
  // The reset goes out after the handler has received some bytes, so it meets a body that is being
  // read and not a request that has yet to start.
  ASSERT_TRUE(reading.wait());
  c->send(h2::rstStream(1, h2::kCancel));
  EXPECT_TRUE(closed.wait());
  EXPECT_TRUE(readFailed);
}

// A handler that answers without reading the body: a short rest of the body is received and
// dropped; a long one is refused with RST_STREAM(NO_ERROR) once the response is whole. Either way
// the connection stays.
TEST_F(H2Test, AnUnreadBodyLeavesTheConnectionUsable) {
  auto s = serve([](ResponseWriter& w, const Request&) { (void)w.write("not reading"); });
  CurlClient client;
  auto c = call(*s, "/", "POST");
  c.generatedBody = 100 * 1024;
  const auto reply = client.perform(c);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.body, "not reading");
  const auto again = client.perform(call(*s, "/"));
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.newConnections, 0);

  // curl 7.88 takes the reset for a failure, so the long rest goes by hand.
  auto f = frames(*s);
  auto post = h2::get("/", "POST");
  // Announces 33554432 bytes while the next line sends 16384, so 33538048 are still to come when
  // the handler answers.
  post.emplace_back("content-length", std::to_string(32 * kMiB));
  f->send(h2::headers(1, post, false) + h2::data(1, std::string(16384, 'x'), false));
  const auto reset = f->waitFor([](const h2::Frame& fr) { return fr.type == h2::kRstStream; });
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->stream, 1u);
  EXPECT_EQ(reset->errorCode(), h2::kNoError);
  std::string body;
  bool ended = false;
  // frames() keeps what arrived up to the reset, so an END_STREAM found here was received no later
  // than the RST_STREAM.
  for (const auto& fr : f->frames()) {
    if (fr.stream == 1 && fr.type == h2::kData)
      body += fr.payload;
    ended = ended || (fr.stream == 1 && (fr.flags & h2::kEndStream));
  }
  EXPECT_EQ(body, "not reading");
  EXPECT_TRUE(ended); // the response was whole before the reset
  // Client streams have odd, rising numbers, so 3 follows 1. A complete answer on it shows that
  // the reset did not harm the connection.
  f->send(h2::headers(3, h2::get("/"), true));
  EXPECT_TRUE(f->waitFor([](const h2::Frame& fr) {
    return fr.stream == 3 && fr.type == h2::kData && (fr.flags & h2::kEndStream);
  }));
}

// "Expect: 100-continue" gets a 100 HEADERS frame when the handler begins to read the body, and
// none when it answers without reading.
TEST_F(H2Test, ContinueIsSentWhenTheHandlerReadsTheBody) {
  auto s = serve([](ResponseWriter& w, const Request& r) {
    if (r.path == "/reject") {
      w.writeHeader(401);
      return;
    }
    std::vector<char> buf(1024);
    std::size_t total = 0;
    // Ends at an error as well as at the end of the body; either way total holds what had been
    // read.
    for (auto n = r.body.read(buf); n && *n > 0; n = r.body.read(buf))
      total += *n;
    (void)w.write(std::to_string(total));
  });
  // Both passes send the same fields and hold the body back. Just the path differs, and with it
  // whether the handler reads.
  for (const bool reads : {true, false}) {
    auto c = frames(*s);
    auto post = h2::get(reads ? "/read" : "/reject", "POST");
    post.emplace_back("content-length", "5");
    post.emplace_back("expect", "100-continue");
    c->send(h2::headers(1, post, false));
    // The first HEADERS frame on the stream is the 100 in the reading pass and the 401 in the
    // other.
    const auto first =
        c->waitFor([](const h2::Frame& f) { return f.stream == 1 && f.type == h2::kHeaders; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->flags & h2::kEndStream, reads ? 0 : h2::kEndStream); // 401 ends at once
    // The body goes out after the 100 has been seen. Its 5 bytes match the content-length
    // announced above.
    if (reads)
      c->send(h2::data(1, "hello", true));
    ASSERT_TRUE(
        c->waitFor([](const h2::Frame& f) { return f.stream == 1 && (f.flags & h2::kEndStream); }));
    int heads = 0;
    std::string body;
    for (const auto& f : c->frames()) {
      if (f.stream == 1 && f.type == h2::kHeaders)
        ++heads;
      if (f.stream == 1 && f.type == h2::kData)
        body += f.payload;
    }
    // The reading pass has two heads, the interim 100 and the final response, whose body "5" is
    // the count of bytes read. The 401 is a single head with no body.
    EXPECT_EQ(heads, reads ? 2 : 1);
    EXPECT_EQ(body, reads ? "5" : "");
  }
}

TEST_F(H2Test, TheHeaderLimitIsAnnouncedAndEnforced) {
  std::atomic<int> handled{0};
  http::ServerLimits limits;
  limits.maxHeaderBytes = 8 * 1024;
  auto s = serve(
      [&](ResponseWriter& w, const Request&) {
        ++handled;
        (void)w.write("ok");
      },
      limits);
  auto c = frames(*s);
  // SETTINGS without the ACK flag are the server's own values; one with the flag merely confirms
  // the client's.
  const auto settings = c->waitFor(
      [](const h2::Frame& f) { return f.type == h2::kSettings && !(f.flags & h2::kAck); });
  ASSERT_TRUE(settings);
  // 8192 bytes, the same number as in maxHeaderBytes, so a client can know the limit before it
  // sends a request.
  EXPECT_EQ(settings->setting(h2::kMaxHeaderListSize), 8u * 1024);
  EXPECT_EQ(settings->setting(h2::kInitialWindowSize), 16u << 20);

  CurlClient client;
  auto big = call(*s, "/");
  // 10240 bytes in one field, above the limit of 8192 whatever the other fields add.
  big.headers.push_back("X-Big: " + std::string(10 * 1024, 'b'));
  const auto refused = client.perform(big);
  // The refusal is an ordinary response with a status and not a stream error, so the transfer
  // itself succeeds, while handled shows that no handler ran.
  ASSERT_TRUE(refused.ok()) << refused.error;
  EXPECT_EQ(refused.status, 431);
  EXPECT_EQ(handled, 0);
  const auto fine = client.perform(call(*s, "/"));
  EXPECT_EQ(fine.body, "ok");
  EXPECT_EQ(fine.newConnections, 0); // one stream refused, the connection kept
}

// Requests that break RFC 9113's rules end their stream with PROTOCOL_ERROR and never reach a
// handler; frame-level faults end the connection with the matching code.
TEST_F(H2Test, MalformedRequestsAreResetBeforeAnyHandler) {
  std::atomic<int> handled{0};
  auto s = serve([&](ResponseWriter& w, const Request& r) {
    ++handled;
    std::vector<char> buf(1024);
    // Reads the body to its end, and value_or(0) makes a failed read end the loop as well.
    while (r.body.read(buf).value_or(0) > 0) {
    }
    (void)w.write("ok");
  });
  using F = h2::Fields;
  const std::string a = "127.0.0.1";
  // send holds the complete frames for stream 1. The first rows break the rules on fields, the
  // last two announce 10 or 2 bytes and then send 5.
  struct Row {
    const char* name;
    std::string send;
  } rows[] = {
      {"no :method",
       h2::headers(1, F{{":scheme", "https"}, {":authority", a}, {":path", "/"}}, true)},
      {"no :path",
       h2::headers(1, F{{":method", "GET"}, {":scheme", "https"}, {":authority", a}}, true)},
      {"repeated :path",
       h2::headers(1, F{{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {":path", "/"}},
                   true)},
      {"pseudo-field after a field",
       h2::headers(1, F{{":method", "GET"}, {":scheme", "https"}, {"x-a", "1"}, {":path", "/"}},
                   true)},
      {"unknown pseudo-field",
       h2::headers(1, F{{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {":bogus", "1"}},
                   true)},
      {"upper-case name",
       h2::headers(1, F{{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {"X-Upper", "1"}},
                   true)},
      {"connection field", h2::headers(1,
                                       F{{":method", "GET"},
                                         {":scheme", "https"},
                                         {":path", "/"},
                                         {"connection", "keep-alive"}},
                                       true)},
      {"transfer-encoding", h2::headers(1,
                                        F{{":method", "POST"},
                                          {":scheme", "https"},
                                          {":path", "/"},
                                          {"transfer-encoding", "chunked"}},
                                        true)},
      {"te other than trailers",
       h2::headers(1, F{{":method", "GET"}, {":scheme", "https"}, {":path", "/"}, {"te", "gzip"}},
                   true)},
      {"content-length above the data",
       h2::headers(
           1,
           F{{":method", "POST"}, {":scheme", "https"}, {":path", "/"}, {"content-length", "10"}},
           false) +
           h2::data(1, "12345", true)},
      {"content-length below the data",
       h2::headers(
           1, F{{":method", "POST"}, {":scheme", "https"}, {":path", "/"}, {"content-length", "2"}},
           false) +
           h2::data(1, "12345", true)},
  };
  // A new connection per row, so that stream 1 is free again and one row's reset cannot be taken
  // for another's.
  for (const auto& row : rows) {
    auto c = frames(*s);
    c->send(row.send); // one write: nghttp2 reads the request whole before any handler starts
    const auto reset = c->waitFor([](const h2::Frame& f) { return f.type == h2::kRstStream; });
    ASSERT_TRUE(reset) << row.name;
    EXPECT_EQ(reset->stream, 1u) << row.name;
    EXPECT_EQ(reset->errorCode(), h2::kProtocolError) << row.name;
  }
  EXPECT_EQ(handled, 0);

  // Faults that concern the connection as a whole. 16385 bytes are one more than the default frame
  // size of 16384, stream 7 was never opened, and stream 3 comes after 5 although ids must rise.
  struct ConnRow {
    const char* name;
    std::string send;
    std::uint32_t code;
  } connRows[] = {
      {"oversized frame", h2::data(1, std::string(16385, 'x'), false), h2::kFrameSizeError},
      {"window update of zero on the connection",
       h2::frame(h2::kWindowUpdate, 0, 0, std::string(4, '\0')), h2::kProtocolError},
      {"DATA on an idle stream", h2::data(7, "x", true), h2::kProtocolError},
      {"a stream id lower than an earlier one",
       h2::headers(5, h2::get("/"), true) + h2::headers(3, h2::get("/"), true), h2::kProtocolError},
  };
  for (const auto& row : connRows) {
    auto c = frames(*s);
    c->send(row.send);
    // The answer is a GOAWAY with the error code and then a close, where the rows above lost just
    // their stream.
    const auto away = c->waitFor([](const h2::Frame& f) { return f.type == h2::kGoaway; });
    ASSERT_TRUE(away) << row.name;
    EXPECT_EQ(away->errorCode(), row.code) << row.name;
    EXPECT_TRUE(c->waitForClose()) << row.name;
  }
}

TEST_F(H2Test, ABodyBeyondTheStreamWindowIsAFlowControlError) {
  Gate arrived, release;
  auto s = serve([&](ResponseWriter& w, const Request&) {
    arrived.open();
    release.wait(); // reads nothing, so the window never opens
    (void)w.write("late");
  });
  auto c = frames(*s);
  const auto settings = c->waitFor(
      [](const h2::Frame& f) { return f.type == h2::kSettings && !(f.flags & h2::kAck); });
  ASSERT_TRUE(settings);
  // The window comes from the server's SETTINGS, so the test follows a changed value. 65535 is the
  // protocol's default when none is announced.
  const std::uint32_t window = settings->setting(h2::kInitialWindowSize).value_or(65535);
  // The ACK shows that the server has taken in the client's SETTINGS before the request goes out.
  ASSERT_TRUE(c->waitFor(
      [](const h2::Frame& f) { return f.type == h2::kSettings && (f.flags & h2::kAck); }));
  c->send(h2::headers(1, h2::get("/", "POST"), false));
  ASSERT_TRUE(arrived.wait());
  const std::string piece(16384, 'x');
  // Sixteen frames of 16384 bytes make 262144 bytes a batch, so a window of 16 MiB takes 64
  // batches.
  std::string batch;
  for (int i = 0; i < 16; ++i)
    batch += h2::data(1, piece, false);
  // With a remainder left over, the extra bytes sent after the batches could still fit into the
  // window and no error would be due.
  ASSERT_EQ(window % (16 * 16384), 0u);                     // sent in whole batches below
  for (std::uint32_t i = 0; i < window / (16 * 16384); ++i) // the whole stream window
    ASSERT_TRUE(c->send(batch));
  c->send(h2::data(1, "one byte too many", false));
  const auto reset = c->waitFor([](const h2::Frame& f) { return f.type == h2::kRstStream; });
  // Opened before the assertion, so that a missing reset fails the test without leaving the
  // handler blocked while the server shuts down.
  release.open();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->errorCode(), h2::kFlowControlError);
}

// HEADERS then RST_STREAM, over and over (CVE-2023-44487): no handler starts for a stream that
// is already gone, nghttp2 ends the flood, and the server goes on as before.
TEST_F(H2Test, RapidResetCostsNothingLasting) {
  std::atomic<int> handled{0};
  auto s = serve([&](ResponseWriter& w, const Request&) {
    ++handled;
    (void)w.write("ok");
  });
  const std::int64_t before = residentBytes();
  auto c = frames(*s);
  // Goes up by 2 to stay odd. Forty batches of 50 make at most 2000 streams, with ids from 1 to
  // 3999.
  std::uint32_t id = 1;
  bool sent = true;
  for (int batch = 0; batch < 40 && sent; ++batch) {
    std::string bytes;
    for (int i = 0; i < 50; ++i, id += 2)
      bytes += h2::headers(id, h2::get("/"), true) + h2::rstStream(id, h2::kCancel);
    // A failed send is no test failure: it means that the server has already dropped the
    // connection, and the loop stops there.
    sent = c->send(bytes);
  }
  EXPECT_TRUE(c->waitFor([](const h2::Frame& f) { return f.type == h2::kGoaway; }));
  EXPECT_TRUE(c->waitForClose());
  // Checked before the fetch below, which does reach the handler and raises the count.
  EXPECT_EQ(handled, 0);
  const auto after = fetch(call(*s, "/"));
  EXPECT_EQ(after.body, "ok");
  if (!underSanitizer()) {
    EXPECT_LT(residentBytes() - before, 16 * kMiB);
  }
}

TEST_F(H2Test, AnIdleConnectionGetsGoawayThenCloses) {
  http::ServerLimits limits;
  limits.idle = 300ms;
  limits.readHeader = 300ms;
  auto s = serve([](ResponseWriter& w, const Request&) { (void)w.write("ok"); }, limits);
  auto c = frames(*s);
  c->send(h2::headers(1, h2::get("/"), true));
  // The client sends nothing after its one request, so the GOAWAY comes from the idle limit and
  // carries no error.
  const auto away = c->waitFor([](const h2::Frame& f) { return f.type == h2::kGoaway; });
  ASSERT_TRUE(away);
  EXPECT_EQ(away->errorCode(), h2::kNoError);
  EXPECT_TRUE(c->waitForClose());
  // The response came before the GOAWAY.
  bool answered = false;
  for (const auto& f : c->frames())
    answered = answered || (f.type == h2::kData && f.stream == 1 && f.payload == "ok");
  EXPECT_TRUE(answered);
}

TEST_F(H2Test, ShutdownClosesAnIdleConnectionAtOnce) {
  auto s = serve([](ResponseWriter& w, const Request&) { (void)w.write("ok"); });
  auto c = frames(*s);
  c->send(h2::headers(1, h2::get("/"), true));
  // Waits until the response is whole. A stream still open would give shutdown a reason to wait.
  ASSERT_TRUE(
      c->waitFor([](const h2::Frame& f) { return f.stream == 1 && (f.flags & h2::kEndStream); }));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  s->shutdown(deadline);
  // The deadline is 20 seconds away, so a shutdown that merely sat it out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now(), deadline); // nothing was open to wait for
  // One second is enough, as shutdown has returned and its GOAWAY should already be on the way.
  const auto away = c->waitFor([](const h2::Frame& f) { return f.type == h2::kGoaway; }, 1s);
  ASSERT_TRUE(away);
  EXPECT_EQ(away->errorCode(), h2::kNoError);
  EXPECT_TRUE(c->waitForClose(1s));
  EXPECT_TRUE(s->served().has_value());
}

// A graceful stop sends GOAWAY, lets the open stream finish and then closes; a stream still open
// at the deadline is cut.
TEST_F(H2Test, ShutdownWaitsForOpenStreamsUntilTheDeadline) {
  // The first pass releases the handler within the two seconds, the second leaves it waiting past
  // the deadline.
  for (const bool finishes : {true, false}) {
    Gate started, release, closed;
    std::atomic<bool> writeFailed{false};
    auto s = serve([&](ResponseWriter& w, const Request&) {
      OpenFile file(closed);
      (void)w.write("first half ");
      (void)w.flush();
      started.open();
      // Longer than the 2 seconds given to shutdown, so in the second pass the deadline strikes
      // while the handler is still waiting.
      release.wait(30s);
      // A failure of either call counts. The flush pushes the bytes out, since a short write may
      // be held back at first and succeed without reaching the stream.
      writeFailed = !w.write(" second half") || !w.flush();
    });
    auto c = frames(*s);
    c->send(h2::headers(1, h2::get("/"), true));
    ASSERT_TRUE(started.wait());
    const auto t0 = std::chrono::steady_clock::now();
    // shutdown blocks while the stream is open, so it runs on its own thread and this one can read
    // the GOAWAY and release the handler in the meantime.
    std::thread stopper([&] { s->shutdown(t0 + 2s); });
    const auto away = c->waitFor([](const h2::Frame& f) { return f.type == h2::kGoaway; });
    ASSERT_TRUE(away);
    EXPECT_EQ(away->errorCode(), h2::kNoError);
    // The payload of a GOAWAY begins with the last stream id that the server will still process,
    // in four bytes. The length is given explicitly because the zero bytes would otherwise end the
    // string at once.
    EXPECT_EQ(away->payload.substr(0, 4), std::string("\0\0\0\1", 4)); // stream 1 goes on
    if (finishes)
      release.open();
    stopper.join();
    EXPECT_TRUE(s->served().has_value()); // serve has returned: whatever remained is cut
    EXPECT_TRUE(c->waitForClose());
    bool ended = false;
    for (const auto& f : c->frames())
      ended = ended || (f.stream == 1 && (f.flags & h2::kEndStream));
    // END_STREAM arrives just in the pass where the handler could finish. A stream cut at the
    // deadline must not look complete to the client.
    EXPECT_EQ(ended, finishes);
    // Frees the handler of the second pass, which still waits although its connection is gone. In
    // the first pass the gate is already open.
    release.open();
    // The handler's file is destroyed after writeFailed has been assigned, so waiting for closed
    // makes the last check see the final value.
    EXPECT_TRUE(closed.wait());
    EXPECT_EQ(writeFailed, !finishes);
  }
}

} // namespace
} // namespace zuvo::test
