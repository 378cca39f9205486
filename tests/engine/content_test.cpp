// The router, redirects, ranges, conditional requests and HEAD through real clients, asserted
// from one table over HTTP/1.1 (plain and TLS) and HTTP/2.
#include "http/file_server.hpp"
#include "http/http_date.hpp"
#include "http/mux.hpp"
#include "http/seekable.hpp"
#include "http/serve_content.hpp"
#include "support/engine/engine_fixture.hpp"

#include <array>

namespace zuvo::test {
namespace {

using http::Request;
using http::ResponseWriter;

// Modification time that /dated reports. The conditional rows ask about it through dates 60
// seconds to either side, and the 304 row expects it back as Last-Modified.
constexpr std::int64_t kModUnix = 1700000000;

// Gives 307200 bytes, built on the first call and shared after that, so the routes and the
// expected values in the table come from the same string.
const std::string& bigFile() {
  static const std::string bytes = [] {
    std::string b(300 * 1024, '\0');
    // Each byte depends on its offset, so a reply cut from the wrong place shows up in its
    // content. The rows rely on the start of the pattern: offsets 0-9 read "abcdefghij", so bytes
    // 1-2 are "bc" and 5-6 are "fg".
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = patternByte(static_cast<std::int64_t>(i));
    return b;
  }();
  return bytes;
}

http::Handler routes() {
  // Static, so the entries outlive this call, as the returned handler does.
  static const std::array<http::MemFile, 4> files = {{
      {"index.html", "<p>home</p>"},
      {"assets/app.css", "body{}"},
      {"dir/a.txt", "a"},
      {"big.bin", bigFile()},
  }};
  http::Mux m;
  // "/" takes whatever no longer route matches: /api/y ends up here and gets its 404 from the file
  // server.
  m.handle("/", http::fileServer(http::MemFS(files)));
  m.handle("/api/x", [](ResponseWriter& w, const Request&) { (void)w.write("x"); });
  m.handle("/dated", [](ResponseWriter& w, const Request& r) {
    // A new reader for each request, so no read position is carried from one request to the next.
    http::SeekableBytes content(bigFile());
    http::serveContent(w, r, "dated.bin", kModUnix, content.size(), content);
  });
  // The mux is a local, so it moves into the closure, which keeps the routes alive as long as the
  // handler.
  return [m = std::move(m)](ResponseWriter& w, const Request& r) { m(w, r); };
}

using ContentTest = EngineTest;

TEST_P(ContentTest, TheSameAnswersOverEveryProtocol) {
  const std::string size = std::to_string(bigFile().size());
  // Whole minutes apart because HTTP dates carry only seconds. With the later date /dated counts
  // as unmodified (304); with the earlier one it counts as changed, which gives 200, 412 or an
  // If-Range that no longer holds.
  const std::string before = http::formatHttpDate(kModUnix - 60);
  const std::string after = http::formatHttpDate(kModUnix + 60);
  struct Row {
    const char* name;
    std::string method, path;
    std::vector<std::string> headers;
    long status;
    std::vector<std::pair<std::string, std::string>> want; // header values
    // An empty string is still compared and demands an empty body; only {} skips the check.
    std::optional<std::string> body;                       // nullopt: not checked
    std::int64_t bodyBytes = -1;                           // -1: not checked
  };
  // Range ends are inclusive, so bytes=100-290000 is 290000 - 100 + 1 = 289901 bytes, and the
  // suffix -3 of 307200 bytes becomes 307197-307199.
  const std::vector<Row> rows = {
      {"exact route", "GET", "/api/x", {}, 200, {{"Content-Length", "1"}}, "x"},
      {"no route", "GET", "/api/y", {}, 404, {}, "404 page not found\n"},
      {"unclean path", "GET", "/api//x?q=1", {}, 301, {{"Location", "/api/x?q=1"}}, {}},
      {"folder without its slash", "GET", "/dir", {}, 301, {{"Location", "dir/"}}, {}},
      {"index.html to its folder", "GET", "/index.html", {}, 301, {{"Location", "./"}}, {}},
      {"folder index",
       "GET",
       "/",
       {},
       200,
       {{"Content-Type", "text/html; charset=utf-8"}},
       "<p>home</p>"},
      {"typed file",
       "GET",
       "/assets/app.css",
       {},
       200,
       {{"Content-Type", "text/css; charset=utf-8"}},
       "body{}"},
      {"whole file",
       "GET",
       "/big.bin",
       {},
       200,
       {{"Content-Length", size}, {"Accept-Ranges", "bytes"}},
       bigFile()},
      {"HEAD", "HEAD", "/big.bin", {}, 200, {{"Content-Length", size}}, "", 0},
      {"one range",
       "GET",
       "/big.bin",
       {"Range: bytes=0-9"},
       206,
       {{"Content-Range", "bytes 0-9/" + size}, {"Content-Length", "10"}},
       "abcdefghij"},
      {"suffix range",
       "GET",
       "/big.bin",
       {"Range: bytes=-3"},
       206,
       {{"Content-Range", "bytes " + std::to_string(bigFile().size() - 3) + "-" +
                              std::to_string(bigFile().size() - 1) + "/" + size}},
       bigFile().substr(bigFile().size() - 3)},
      {"two ranges", "GET", "/big.bin", {"Range: bytes=0-1,5-6"}, 206, {}, {}},
      {"range past the end",
       "GET",
       "/big.bin",
       {"Range: bytes=999999999-"},
       416,
       {{"Content-Range", "bytes */" + size}},
       {}},
      {"not modified",
       "GET",
       "/dated",
       {"If-Modified-Since: " + after},
       304,
       {{"Last-Modified", http::formatHttpDate(kModUnix)}},
       "",
       0},
      // Past the engine's first block, read straight into blocks that do not begin with it.
      {"range across a block",
       "GET",
       "/dated",
       {"Range: bytes=100-290000"},
       206,
       {{"Content-Length", "289901"}},
       bigFile().substr(100, 289901)},
      {"two ranges across a block",
       "GET",
       "/dated",
       {"Range: bytes=10-270000,280000-299999"},
       206,
       {},
       {}},
      {"modified",
       "GET",
       "/dated",
       {"If-Modified-Since: " + before},
       200,
       {},
       {},
       static_cast<std::int64_t>(bigFile().size())},
      {"precondition failed", "GET", "/dated", {"If-Unmodified-Since: " + before}, 412, {}, {}},
      {"If-Range holds",
       "GET",
       "/dated",
       {"Range: bytes=1-2", "If-Range: " + http::formatHttpDate(kModUnix)},
       206,
       {},
       "bc"},
      {"If-Range fails",
       "GET",
       "/dated",
       {"Range: bytes=1-2", "If-Range: " + before},
       200,
       {},
       {},
       static_cast<std::int64_t>(bigFile().size())},
  };
  auto s = serve(routes());
  // Shared by all rows, since the last check needs a connection that is already open; a client
  // made per row would have none to reuse.
  CurlClient client;
  for (const Row& row : rows) {
    auto c = call(*s, row.path, row.method);
    for (const auto& h : row.headers)
      c.headers.push_back(h);
    const auto reply = client.perform(c);
    ASSERT_TRUE(reply.ok()) << row.name << ": " << reply.error;
    // Keeps a row from passing over a different HTTP version than the wire under test calls for.
    EXPECT_EQ(reply.protoMajor, protoMajor()) << row.name;
    EXPECT_EQ(reply.status, row.status) << row.name;
    // Only the listed headers are compared; others in the reply go unnoticed.
    for (const auto& [k, v] : row.want)
      EXPECT_EQ(reply.header(k), v) << row.name << ": " << k;
    if (row.body) {
      EXPECT_EQ(reply.body, *row.body) << row.name;
    }
    // Zero is a real expectation here: the HEAD row wants the full Content-Length together with no
    // body bytes.
    if (row.bodyBytes >= 0) {
      EXPECT_EQ(reply.bodyBytes, row.bodyBytes) << row.name;
    }
    // The name is a C string, so it is wrapped to compare text and not pointers. Renaming the row
    // in the table without changing it here silently drops these checks.
    if (row.name == std::string("two ranges across a block")) {
      // 10-270000 holds 269991 bytes and 280000-299999 holds 20000. Each must appear unbroken
      // within its part.
      EXPECT_NE(reply.body.find(bigFile().substr(10, 269991)), std::string::npos);
      EXPECT_NE(reply.body.find(bigFile().substr(280000, 20000)), std::string::npos);
      EXPECT_EQ(reply.bodyBytes, std::stoll(reply.header("Content-Length")));
    }
    if (row.name == std::string("two ranges")) {
      // rfind from position 0 can match only at the start, so this is a prefix test; the boundary
      // itself may vary.
      EXPECT_EQ(reply.header("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
      const auto first = reply.body.find("Content-Range: bytes 0-1/" + size + "\r\n");
      const auto second = reply.body.find("Content-Range: bytes 5-6/" + size + "\r\n");
      // Both parts must be found before the comparisons below: a search that starts at npos finds
      // nothing on either side, and the two results would then be equal.
      ASSERT_NE(first, std::string::npos);
      ASSERT_NE(second, std::string::npos);
      // Both searches start at the part's own Content-Range and must stop at the same place, so
      // the first blank line after it is followed directly by exactly these two bytes and a line
      // break.
      EXPECT_EQ(reply.body.find("\r\n\r\nab\r\n", first), reply.body.find("\r\n\r\n", first));
      EXPECT_EQ(reply.body.find("\r\n\r\nfg\r\n", second), reply.body.find("\r\n\r\n", second));
    }
  }
  EXPECT_EQ(client.perform(call(*s, "/api/x")).newConnections, 0); // one connection throughout
}

// Runs the whole table once per wire, with wireName labelling each run.
INSTANTIATE_TEST_SUITE_P(Http, ContentTest, ::testing::Values(Wire::Plain, Wire::Tls, Wire::H2),
                         wireName);

} // namespace
} // namespace zuvo::test
