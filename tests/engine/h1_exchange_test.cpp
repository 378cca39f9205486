// One request and its response over HTTP/1.1, plain and TLS, and over HTTP/2 where the case
// applies, driven by curl.
#include "support/engine/engine_fixture.hpp"
#include "support/engine/gate.hpp"
#include "support/engine/memory.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace zuvo::test {
namespace {

using http::Request;
using http::ResponseWriter;

// Held in 64 bits so that products such as 64 * kMiB keep the type of the byte counts they are
// compared with. Being a power of two, it also gives countBody its mask, kMiB - 1.
constexpr std::int64_t kMiB = 1 << 20;

// Reads the whole body in 64 KiB reads, checks it against patternByte and answers its length.
// The largest growth of resident memory seen while reading goes to maxGrowth.
void countBody(ResponseWriter& w, const Request& r, std::atomic<std::int64_t>* maxGrowth) {
  const std::int64_t before = residentBytes();
  std::vector<char> buf(64 * 1024);
  std::int64_t total = 0;
  bool pattern = true;
  for (;;) {
    auto n = r.body.read(buf);
    if (!n) {
      // A failed read tests false, unlike the end of the body, which is a successful read of 0
      // bytes. Nothing has been written yet at this point, so the status can still become 500.
      w.writeHeader(500);
      (void)w.write(n.error().text);
      return;
    }
    if (*n == 0)
      break;
    // The flag stays false after the first mismatch and stops further comparing, while total goes
    // on counting. patternByte takes the offset in the whole body, so lost, repeated or swapped
    // blocks show up too.
    for (std::size_t i = 0; i < *n && pattern; ++i)
      pattern = buf[i] == patternByte(total + static_cast<std::int64_t>(i));
    total += static_cast<std::int64_t>(*n);
    // Samples are taken where total sits exactly on a MiB boundary: 2097152 & 1048575 is 0, while
    // 2097153 gives 1 and is passed over. The load and store need no exchange loop as one handler
    // call at a time updates the value.
    if (maxGrowth && (total & (kMiB - 1)) == 0)
      *maxGrowth = std::max(maxGrowth->load(), residentBytes() - before);
  }
  (void)w.write(std::to_string(total) + (pattern ? " ok" : " corrupt"));
}

TEST_P(EngineTest, RequestFieldsReachTheHandler) {
  std::mutex mu;
  std::string method, target, path, rawPath, rawQuery, remote, custom;
  int proto = 0;
  // Starts as the opposite of the expected value, so the check at the end fails unless the handler
  // really assigned it.
  bool wasTls = !tls();
  auto s = serve([&](ResponseWriter& w, const Request& r) {
    // The handler fills the captured variables while the test body reads them after the reply.
    // Both sides take mu, which orders the writes before the reads.
    std::lock_guard lock(mu);
    method = r.method, target = r.target, path = r.path, rawPath = r.rawPath, rawQuery = r.rawQuery;
    remote = r.remoteAddr, custom = r.header.get("x-custom"), proto = r.protoMajor, wasTls = r.tls;
    (void)w.write("ok");
  });
  // The target mixes an escaped space, an escaped two-byte UTF-8 character and an escaped letter
  // in the query, so decoded and raw forms differ wherever the checks look.
  auto c = call(*s, "/a%20b/%C3%A9?x=1&y=%41", "DELETE");
  c.headers.push_back("X-Custom: value 1");
  const auto reply = fetch(c);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.body, "ok");
  EXPECT_EQ(reply.protoMajor, protoMajor());
  std::lock_guard lock(mu);
  EXPECT_EQ(method, "DELETE");
  EXPECT_EQ(target, "/a%20b/%C3%A9?x=1&y=%41");
  // Just path is decoded: %20 becomes a space and %C3%A9 the bytes C3 A9. target, rawPath and
  // rawQuery keep the escapes as sent, so %41 in the query does not turn into A.
  EXPECT_EQ(path, "/a b/\xC3\xA9");
  EXPECT_EQ(rawPath, "/a%20b/%C3%A9");
  EXPECT_EQ(rawQuery, "x=1&y=%41");
  EXPECT_EQ(custom, "value 1");
  // rfind with position 0 can match at the start alone, which makes it a prefix test. The client's
  // port differs from run to run and is left out.
  EXPECT_EQ(remote.rfind("127.0.0.1:", 0), 0u) << remote;
  EXPECT_EQ(proto, protoMajor());
  EXPECT_EQ(wasTls, tls());
}

TEST_P(Http1Test, MalformedRequestsGet400AndAClose) {
  // Counted over the whole table and checked once at the end: a request refused with 400 must not
  // get as far as the handler.
  std::atomic<int> handled{0};
  auto s = serve([&](ResponseWriter& w, const Request&) {
    ++handled;
    (void)w.write("ok");
  });
  struct Row {
    const char* request;
    const char* statusLine;
  } rows[] = {
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /a%2 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET http://x/y HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nBad Field: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& row : rows) {
    // A new connection per row, because the server is expected to close it after the 400.
    auto c = raw(*s);
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send(row.request));
    // None of the requests asks for a close, so reaching the end of the connection shows that the
    // server ended it by itself.
    EXPECT_TRUE(c->readUntilClosed()) << row.request;
    EXPECT_EQ(c->received().rfind(row.statusLine, 0), 0u)
        << row.request << "\n-> " << c->received();
  }
  EXPECT_EQ(handled, 0);
}

TEST_P(EngineTest, RequestBodyStreamsToTheHandlerInBoundedMemory) {
  std::atomic<std::int64_t> growth{0};
  auto s = serve([&](ResponseWriter& w, const Request& r) { countBody(w, r, &growth); });
  for (const bool chunked : {false, true}) {
    // countBody keeps the larger of the old and new values, so without this reset the chunked pass
    // would inherit the peak of the pass before.
    growth = 0;
    auto c = call(*s, "/upload", "POST");
    // 64 MiB against a bound of 16 MiB below: an engine that stored the whole body before calling
    // the handler would overshoot the bound four times over.
    c.generatedBody = 64 * kMiB;
    c.chunkedUpload = chunked;
    const auto reply = fetch(c);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(64 * kMiB) + " ok") << "chunked " << chunked;
    // Sanitizers add memory of their own to the process, so the bound is checked only without
    // them. The body's length and content are checked either way.
    if (!underSanitizer()) {
      EXPECT_LT(growth.load(), 16 * kMiB) << "chunked " << chunked;
    }
  }
}

// A handler that reads in odd sizes and now and then falls behind the network: the body still
// arrives whole and in order, whether the engine hands bytes over as they come or queues them
// while the handler is busy.
TEST_P(EngineTest, RequestBodyArrivesInOrderWhateverTheHandlersReads) {
  auto s = serve([&](ResponseWriter& w, const Request& r) {
    // The largest size must stay last, as the buffer takes its length from kSizes.back(). The
    // sizes are used in turn: read number 7 takes 7 % 6 = 1, hence 13 bytes.
    constexpr std::array<std::size_t, 6> kSizes{1, 13, 4096, 16 * 1024 + 9, 70000, 256 * 1024};
    std::vector<char> buf(kSizes.back());
    std::int64_t total = 0;
    bool pattern = true;
    for (std::size_t reads = 0;; ++reads) {
      auto n = r.body.read(std::span<char>(buf.data(), kSizes[reads % kSizes.size()]));
      // An error ends the loop just like the end of the body. The test still notices, since the
      // total in the reply then falls short of what was sent.
      if (!n || *n == 0)
        break;
      for (std::size_t i = 0; i < *n && pattern; ++i)
        pattern = buf[i] == patternByte(total + static_cast<std::int64_t>(i));
      total += static_cast<std::int64_t>(*n);
      // True for reads 15, 31, 47 and so on, one in sixteen, which lets bytes pile up at times
      // without slowing the whole upload much.
      if (reads % 16 == 15)
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // let the network run ahead
    }
    (void)w.write(std::to_string(total) + (pattern ? " ok" : " corrupt"));
  });
  auto c = call(*s, "/upload", "POST");
  c.generatedBody = 24 * kMiB + 12345;
  const auto reply = fetch(c);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.body, std::to_string(24 * kMiB + 12345) + " ok");
}

TEST_P(EngineTest, ResponseStreamsInBoundedMemory) {
  auto s = serve([&](ResponseWriter& w, const Request&) {
    std::string piece(100 * 1000, '\0'); // not a divisor of the engine's block size
    for (std::int64_t at = 0; at < 64 * kMiB;) {
      // The last piece is cut to what remains: 64 MiB is 671 pieces of 100000 bytes and one of
      // 8864.
      const auto n =
          std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), 64 * kMiB - at);
      for (std::int64_t i = 0; i < n; ++i)
        piece[static_cast<std::size_t>(i)] = patternByte(at + i);
      // A failed write means that nobody takes the rest, so the handler stops producing it.
      if (!w.write(std::string_view(piece).substr(0, static_cast<std::size_t>(n))))
        return;
      at += n;
    }
  });
  const std::int64_t before = residentBytes();
  std::int64_t growth = 0;
  auto c = call(*s, "/download");
  // A kept body would add 64 MiB to this process and hide what the server itself holds. The
  // pattern is checked as the bytes arrive instead.
  c.keepBody = false;
  c.checkPattern = true;
  std::int64_t seen = 0;
  c.onBody = [&](std::string_view piece) {
    seen += static_cast<std::int64_t>(piece.size());
    // True when this piece carried seen over a multiple of 4 MiB. With a 16384-byte piece and seen
    // at 4195304, the remainder 1000 is below 16384 and memory is sampled; at 5000000 the
    // remainder is 805696 and it is not.
    if (seen % (4 * kMiB) < static_cast<std::int64_t>(piece.size()))
      growth = std::max(growth, residentBytes() - before);
    return true;
  };
  const auto reply = fetch(c);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.bodyBytes, 64 * kMiB);
  EXPECT_TRUE(reply.patternOk);
  // HTTP/2 marks the end of a body in its own frames, so Transfer-Encoding belongs to HTTP/1.1
  // alone. The handler declared no length, hence no Content-Length on either.
  EXPECT_EQ(reply.header("Transfer-Encoding"), h2() ? "" : "chunked");
  EXPECT_FALSE(reply.hasHeader("Content-Length"));
  if (!underSanitizer()) {
    EXPECT_LT(growth, 16 * kMiB);
  }
}

// How the body is framed, by what the handler did.
TEST_P(EngineTest, FramingFollowsWhatTheHandlerDid) {
  // One handler action and the reply it must lead to. bodySize is what the client receives, not
  // what the handler wrote: the 204 row writes 7 bytes and expects 0.
  struct Row {
    const char* name;
    std::string method;
    bool http10;
    std::function<void(ResponseWriter&)> act;
    long status;
    const char* contentLength; // nullptr: absent
    // Stated for HTTP/1.1; the check below combines it with !h2(), so a row needs no second value
    // for HTTP/2.
    bool chunked;
    std::size_t bodySize;
  };
  // Long enough that the response begins before the handler returns, so its length is not known in
  // time for the head. The 5 bytes of "hello" are held back and counted.
  const std::string big(10000, 'b');
  const std::vector<Row> rows = {
      {"small body gets a length", "GET", false, [](ResponseWriter& w) { (void)w.write("hello"); },
       200, "5", false, 5},
      {"nothing written", "GET", false, [](ResponseWriter&) {}, 200, "0", false, 0},
      {"large body streams", "GET", false, [&](ResponseWriter& w) { (void)w.write(big); }, 200,
       nullptr, true, 10000},
      {"declared length", "GET", false,
       [&](ResponseWriter& w) {
         w.header().set("Content-Length", "10000");
         (void)w.write(big);
       },
       200, "10000", false, 10000},
      {"flush streams", "GET", false,
       [](ResponseWriter& w) {
         (void)w.write("a");
         (void)w.flush();
         (void)w.write("b");
       },
       200, nullptr, true, 2},
      {"HTTP/1.0 streams to the close", "GET", true, [&](ResponseWriter& w) { (void)w.write(big); },
       200, nullptr, false, 10000},
      {"HTTP/1.0 small body", "GET", true, [](ResponseWriter& w) { (void)w.write("hi"); }, 200, "2",
       false, 2},
      {"204 has no body", "GET", false,
       [](ResponseWriter& w) {
         w.writeHeader(204);
         (void)w.write("dropped");
       },
       204, nullptr, false, 0},
      {"304 has no body", "GET", false,
       [](ResponseWriter& w) {
         // Set by the handler yet expected to be absent from the 304, in contrast to the HEAD row
         // further down, where a declared length is passed on.
         w.header().set("Content-Length", "50");
         w.writeHeader(304);
       },
       304, nullptr, false, 0},
      {"HEAD gets the computed length", "HEAD", false,
       [](ResponseWriter& w) { (void)w.write("hello"); }, 200, "5", false, 0},
      {"HEAD keeps the declared length", "HEAD", false,
       [](ResponseWriter& w) {
         // Without a declared length an empty response reports 0, as in the second row. Here 1000
         // must survive although no body byte is written.
         w.header().set("Content-Length", "1000");
         w.writeHeader(200);
       },
       200, "1000", false, 0},
      {"HEAD of a large body", "HEAD", false, [&](ResponseWriter& w) { (void)w.write(big); }, 200,
       nullptr, false, 0},
      {"status and body", "GET", false,
       [](ResponseWriter& w) {
         w.writeHeader(404);
         (void)w.write("nope");
         w.writeHeader(500); // too late: the first call counts
       },
       404, "4", false, 4},
  };
  // The path carries the row's index: "/3" selects rows[3]. The lambda holds rows by reference,
  // and rows is declared before the server so that it is destroyed after it.
  auto s = serve(
      [&](ResponseWriter& w, const Request& r) { rows[std::stoul(r.path.substr(1))].act(w); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.http10 && h2())
      continue;
    auto c = call(*s, "/" + std::to_string(i), row.method);
    c.http10 = row.http10;
    const auto reply = fetch(c);
    ASSERT_TRUE(reply.ok()) << row.name << ": " << reply.error;
    EXPECT_EQ(reply.status, row.status) << row.name;
    // Presence is checked apart from the value, so that a missing field is not confused with an
    // empty one.
    EXPECT_EQ(reply.hasHeader("Content-Length"), row.contentLength != nullptr) << row.name;
    if (row.contentLength) {
      EXPECT_EQ(reply.header("Content-Length"), row.contentLength) << row.name;
    }
    EXPECT_EQ(reply.header("Transfer-Encoding") == "chunked", row.chunked && !h2()) << row.name;
    EXPECT_EQ(reply.body.size(), row.bodySize) << row.name;
    EXPECT_TRUE(reply.hasHeader("Date")) << row.name;
    EXPECT_FALSE(reply.hasHeader("Content-Type")) << row.name; // never sniffed
  }
}

TEST_P(EngineTest, DeclaredLengthIsHonoured) {
  std::atomic<bool> extraRefused{false};
  auto s = serve([&](ResponseWriter& w, const Request& r) {
    if (r.path == "/short") {
      w.header().set("Content-Length", "100");
      (void)w.write("only ten..");
    } else {
      w.header().set("Content-Length", "5");
      // Eleven bytes are written against a length of 5. The first five go out and the call reports
      // failure, which tells the handler that the rest was refused.
      extraRefused = !w.write("hello world");
    }
  });
  // One client serves the whole test, since newConnections says something about reuse only when
  // the requests share a connection pool.
  CurlClient client;
  auto shortReply = client.perform(call(*s, "/short"));
  EXPECT_FALSE(shortReply.ok()); // the client sees the body end early
  if (h2()) {                    // the stream is reset; curl may drop what it had of the body
    // Compares the body with a prefix of the same length: nothing, "only" or the full ten bytes
    // pass, while bytes that were never written do not.
    EXPECT_EQ(std::string_view("only ten..").substr(0, shortReply.body.size()), shortReply.body);
  } else {
    EXPECT_EQ(shortReply.body, "only ten..");
  }
  auto longReply = client.perform(call(*s, "/long"));
  ASSERT_TRUE(longReply.ok()) << longReply.error;
  // The short reply closed the last connection; on HTTP/2 it reset only its stream.
  EXPECT_EQ(longReply.newConnections, h2() ? 0 : 1);
  EXPECT_EQ(longReply.body, "hello");
  EXPECT_TRUE(extraRefused);
  auto again = client.perform(call(*s, "/long"));
  EXPECT_EQ(again.newConnections, 0); // a length kept is a connection kept
}

TEST_P(Http1Test, KeepAliveReusesTheConnectionUntilAskedToClose) {
  auto s = serve([](ResponseWriter& w, const Request& r) {
    if (r.path == "/close")
      w.header().set("Connection", "close");
    // The handler reads the request body to its end, so the POST of 300 KiB leaves no unread bytes
    // between it and the next request on the connection.
    std::vector<char> buf(1024);
    while (r.body.read(buf).value_or(0) > 0) {
    }
    (void)w.write("ok " + r.path);
  });
  CurlClient client;
  EXPECT_EQ(client.perform(call(*s, "/a")).newConnections, 1);
  EXPECT_EQ(client.perform(call(*s, "/b")).newConnections, 0);
  auto post = call(*s, "/c", "POST");
  post.generatedBody = 300 * 1024;
  EXPECT_EQ(client.perform(post).newConnections, 0);

  auto asked = call(*s, "/d");
  asked.headers.push_back("Connection: close");
  const auto closing = client.perform(asked);
  // The request that asks for the close still travels on the old connection. The effect shows one
  // request later, when /e has to open a new one.
  EXPECT_EQ(closing.newConnections, 0);
  EXPECT_EQ(closing.header("Connection"), "close");
  EXPECT_EQ(client.perform(call(*s, "/e")).newConnections, 1);

  // The same rule from the other side: the close comes from the handler's response header, and the
  // body must still arrive whole before it.
  const auto handlerClosed = client.perform(call(*s, "/close"));
  EXPECT_EQ(handlerClosed.body, "ok /close");
  EXPECT_EQ(client.perform(call(*s, "/f")).newConnections, 1);
}

TEST_P(Http1Test, AShortResponseTravelsInOneTlsRecord) {
  if (!tls())
    GTEST_SKIP() << "records are TLS's";
  // 2000 bytes and a short head stay far below the 16384 bytes of plaintext a TLS record may hold,
  // so a single record is possible.
  const std::string body(2000, 'b');
  auto s = serve([&](ResponseWriter& w, const Request&) {
    w.header().set("Content-Length", std::to_string(body.size()));
    (void)w.write(body);
  });
  auto c = raw(*s);
  ASSERT_TRUE(c->connected());
  ASSERT_TRUE(c->send("GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(c->readUntil(body));
  // The head and the body share one record: each record costs both ends a cipher pass.
  EXPECT_EQ(c->readsWithData(), 1);
  EXPECT_TRUE(c->received().starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_P(Http1Test, UnreadBodyIsDroppedWhenShortAndClosesWhenLong) {
  auto s = serve([](ResponseWriter& w, const Request&) { (void)w.write("not reading"); });
  CurlClient client;
  auto small = call(*s, "/", "POST");
  small.generatedBody = 100 * 1024;
  const auto first = client.perform(small);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.body, "not reading");
  // No Connection field means that the server plans to keep the connection, which the next line
  // confirms by reusing it.
  EXPECT_FALSE(first.hasHeader("Connection"));
  EXPECT_EQ(client.perform(call(*s, "/")).newConnections, 0);

  auto large = call(*s, "/", "POST");
  large.generatedBody = 8 * kMiB;
  const auto second = client.perform(large);
  // ok() is not required here, as the server may close before curl has sent the whole 8 MiB. The
  // response itself must still have come through.
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "not reading");
  EXPECT_EQ(second.header("Connection"), "close");
  EXPECT_EQ(client.perform(call(*s, "/")).newConnections, 1);
}

TEST_P(Http1Test, ContinueIsSentWhenTheHandlerReadsTheBody) {
  auto s = serve([](ResponseWriter& w, const Request& r) {
    if (r.path == "/reject") {
      // Returning without touching r.body is the point: no read means no 100 Continue, so the
      // client gets the 401 as its first status line.
      w.writeHeader(401);
      return;
    }
    countBody(w, r, nullptr);
  });
  auto reading = call(*s, "/read", "POST");
  reading.headers = {"Expect: 100-continue"};
  reading.generatedBody = 2 * kMiB;
  const auto read = fetch(reading);
  ASSERT_TRUE(read.ok()) << read.error;
  // The interim 100 and the final status each have a line, in the order received. The rejected
  // request below must show just one.
  ASSERT_EQ(read.statusLines.size(), 2u);
  EXPECT_EQ(read.statusLines[0], "HTTP/1.1 100 Continue");
  EXPECT_EQ(read.body, std::to_string(2 * kMiB) + " ok");

  // The copy keeps the Expect field and the generated body, so the handler's choice to read or not
  // is the only difference between the two.
  auto rejected = reading;
  rejected.url = s->url("/reject");
  const auto reject = fetch(rejected);
  ASSERT_TRUE(reject.ok()) << reject.error;
  ASSERT_EQ(reject.statusLines.size(), 1u);
  EXPECT_EQ(reject.status, 401);
  EXPECT_EQ(reject.header("Connection"), "close"); // the body never came, so the connection goes
}

TEST_P(EngineTest, AThrowingHandlerClosesItsConnectionOnly) {
  auto s = serve([](ResponseWriter& w, const Request& r) {
    if (r.path == "/throw")
      throw std::runtime_error("boom");
    (void)w.write("fine");
  });
  // Nothing of its reply had gone out: the client gets a 500 (containment_test.cpp has more).
  const auto thrown = fetch(call(*s, "/throw"));
  ASSERT_TRUE(thrown.ok()) << thrown.error;
  EXPECT_EQ(thrown.status, 500);
  // A separate request to the same server: the exception must not have stopped it from serving
  // others.
  const auto after = fetch(call(*s, "/ok"));
  ASSERT_TRUE(after.ok()) << after.error;
  EXPECT_EQ(after.body, "fine");
}

TEST_P(EngineTest, ABlockedHandlerDelaysNoOtherRequest) {
  // started tells the test that the handler is running, release lets the handler go on, and
  // returned records that it got past the wait.
  Gate started, release, returned;
  auto s = serve([&](ResponseWriter& w, const Request& r) {
    if (r.path == "/block") {
      started.open();
      release.wait();
      returned.open();
    }
    (void)w.write("done " + r.path);
  });
  HttpReply blocked;
  std::thread t([&] { blocked = fetch(call(*s, "/block")); });
  // The quick requests must not start before the blocked one occupies its handler, or they would
  // prove nothing.
  ASSERT_TRUE(started.wait());
  for (int i = 0; i < 3; ++i) {
    const auto quick = fetch(call(*s, "/quick"));
    EXPECT_EQ(quick.body, "done /quick");
  }
  EXPECT_FALSE(returned.isOpen()); // answered while the blocked handler still waited
  release.open();
  // The thread writes blocked, so it has to be joined before the reply is read.
  t.join();
  EXPECT_EQ(blocked.body, "done /block");
}

INSTANTIATE_TEST_SUITE_P(Http, EngineTest, ::testing::Values(Wire::Plain, Wire::Tls, Wire::H2),
                         wireName);
// HTTP/2 is left out because these tests rely on status lines, the Connection field and
// hand-written HTTP/1.1 bytes.
INSTANTIATE_TEST_SUITE_P(Http1, Http1Test, ::testing::Values(Wire::Plain, Wire::Tls), wireName);

} // namespace
} // namespace zuvo::test
