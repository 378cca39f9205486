/*
 * Drives serveContent through a recording response writer and checks the status, headers and exact
 * bytes for whole, conditional and ranged requests. Most tests go through serveText, which serves
 * a fixed 1000-byte text and lets the caller set response headers first. Others bring their own
 * sources, which count reads, note offsets or fail, to show how much is read and when streaming
 * stops. Preconditions are settled before ranges, and both before any content is sent.
 */
#include "http/serve_content.hpp"
#include "support/engine/recorder.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

using test::makeRequest;
using test::Recorder;
using test::TestRequest;

// Unix seconds for the same instant as kLastModified; kEarlier and kLater lie one day to either
// side.
constexpr std::int64_t kMod = 784111777;
constexpr const char* kLastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kEarlier = "Sat, 05 Nov 1994 08:49:37 GMT";
constexpr const char* kLater = "Mon, 07 Nov 1994 08:49:37 GMT";

// Byte i is the letter at i % 26, so a slice taken from a slightly wrong offset does not compare
// equal. Byte 990, for example, is 'c', since 990 = 38 * 26 + 2.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

const std::string kContent = pattern(1000);

// Serves kContent as "file.txt" after letting `prepare` set response headers.
Recorder serveText(const TestRequest& r, std::optional<std::int64_t> mod = kMod,
                   const std::function<void(Header&)>& prepare = {}) {
  return test::serve(
      [&](ResponseWriter& w, const Request& req) {
        // Runs before serveContent, which takes an ETag or Content-Type already set into account.
        if (prepare)
          prepare(w.header());
        SeekableBytes src(kContent);
        serveContent(w, req, "file.txt", mod, src.size(), src);
      },
      r);
}

TEST(ServeContent, WholeContent) {
  auto rec = serveText(makeRequest("GET", "/f"));
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.body, kContent);
  EXPECT_EQ(rec.sent.get("Last-Modified"), kLastModified);
  EXPECT_EQ(rec.sent.get("Content-Length"), "1000");
  EXPECT_EQ(rec.sent.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(rec.sent.get("Content-Type"), "application/octet-stream"); // .txt is not in the table
  EXPECT_FALSE(rec.sent.has("Content-Range"));
}

// No ETag is set here, so "*" matches and a named tag does not. A failed If-None-Match gives 304
// for GET and HEAD but 412 for POST. Dates that do not parse are ignored, whereas an If-Match that
// does not parse fails the request.
TEST(ServeContent, ConditionalOutcomes) {
  using Fields = std::vector<Header::Field>;
  struct Row {
    const char* method;
    Fields fields;
    int want;
  } rows[] = {
      {"GET", {{"If-Modified-Since", kLastModified}}, 304},
      {"HEAD", {{"If-Modified-Since", kLastModified}}, 304},
      {"GET", {{"If-Modified-Since", kLater}}, 304},
      {"GET", {{"If-Modified-Since", kEarlier}}, 200},
      {"GET", {{"If-Modified-Since", "yesterday"}}, 200},
      {"POST", {{"If-Modified-Since", kLastModified}}, 200},
      {"GET", {{"If-Unmodified-Since", kEarlier}}, 412},
      {"PUT", {{"If-Unmodified-Since", kEarlier}}, 412},
      {"GET", {{"If-Unmodified-Since", kLastModified}}, 200},
      {"GET", {{"If-Unmodified-Since", "garbage"}}, 200},
      {"GET", {{"If-Match", "*"}}, 200},
      {"GET", {{"If-Match", "\"v1\""}}, 412},
      {"GET", {{"If-Match", "junk"}}, 412},
      {"GET", {{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}}, 200}, // If-Match decides
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"HEAD", {{"If-None-Match", " , *"}}, 304},
      {"POST", {{"If-None-Match", "*"}}, 412},
      {"GET", {{"If-None-Match", "\"v1\", W/\"v2\""}}, 200},
      // A present If-None-Match makes If-Modified-Since irrelevant.
      {"GET", {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", kLastModified}}, 200},
      {"GET", {{"If-Unmodified-Since", kEarlier}, {"If-None-Match", "*"}}, 412},
  };
  for (const auto& row : rows) {
    auto rec = serveText(makeRequest(row.method, "/f", row.fields));
    const std::string what = std::string(row.method) + " " + ::testing::PrintToString(row.fields);
    EXPECT_EQ(rec.status, row.want) << what;
    // Expected on the 304 and 412 replies as well as on the 200s.
    EXPECT_EQ(rec.sent.get("Last-Modified"), kLastModified) << what;
    if (row.want == 200) {
      // One side has to be a std::string, or == would compare two pointers instead of the text.
      EXPECT_EQ(rec.body.size(), row.method == std::string("HEAD") ? 0u : 1000u) << what;
    } else {
      EXPECT_EQ(rec.body, "") << what;
      EXPECT_FALSE(rec.sent.has("Content-Type")) << what;
      EXPECT_FALSE(rec.sent.has("Content-Length")) << what;
    }
  }
}

// A 304 has no body, so headers describing one are removed even when the handler set them.
// Cache-Control still applies to the copy the client holds and stays.
TEST(ServeContent, NotModifiedDropsContentHeaders) {
  auto rec = serveText(makeRequest("GET", "/f", {{"If-Modified-Since", kLastModified}}), kMod,
                       [](Header& h) {
                         h.set("Content-Type", "text/plain");
                         h.set("Content-Encoding", "identity");
                         h.set("Cache-Control", "no-store");
                       });
  EXPECT_EQ(rec.status, 304);
  EXPECT_FALSE(rec.sent.has("Content-Type"));
  EXPECT_FALSE(rec.sent.has("Content-Encoding"));
  EXPECT_EQ(rec.sent.get("Cache-Control"), "no-store");
  EXPECT_EQ(rec.sent.get("Last-Modified"), kLastModified);
}

// Weak comparison ignores the W/ prefix, so W/"v1" matches "v1" for If-None-Match. Strong
// comparison refuses a weak tag, so the same value fails If-Match. One match in a list is enough.
TEST(ServeContent, EntityTagsComparedWithTheCallersETag) {
  struct Row {
    const char* name;
    const char* value;
    int want;
  } rows[] = {
      {"If-None-Match", "W/\"v1\"", 304}, // weak comparison
      {"If-None-Match", "\"v2\"", 200},    {"If-Match", "\"v1\"", 200},
      {"If-Match", "W/\"v1\"", 412}, // strong comparison
      {"If-Match", "\"v0\", \"v1\"", 200},
  };
  for (const auto& row : rows) {
    auto rec = serveText(makeRequest("GET", "/f", {{row.name, row.value}}), kMod,
                         [](Header& h) { h.set("ETag", "\"v1\""); });
    EXPECT_EQ(rec.status, row.want) << row.name << ": " << row.value;
    // In ConditionalOutcomes there is no ETag, and there a 304 keeps Last-Modified.
    if (row.want == 304) {
      EXPECT_FALSE(rec.sent.has("Last-Modified"));
    } // the ETag guides caches
  }
}

// An empty optional and a time of 0 both count as unknown. With a known time, kEarlier in
// If-Unmodified-Since would give 412 and kLater in If-Modified-Since would give 304.
TEST(ServeContent, UnknownTimeSkipsDateConditions) {
  for (std::optional<std::int64_t> mod :
       {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}}) {
    auto rec = serveText(makeRequest("GET", "/f",
                                     {{"If-Modified-Since", kLater},
                                      {"If-Unmodified-Since", kEarlier},
                                      {"Range", "bytes=0-9"},
                                      {"If-Range", kLastModified}}),
                         mod);
    EXPECT_EQ(rec.status, 200); // If-Range cannot match an unknown time: whole content
    EXPECT_FALSE(rec.sent.has("Last-Modified"));
    EXPECT_EQ(rec.body.size(), 1000u);
  }
}

// "-10" means the last ten bytes, 1000 - 10 = 990 to 999. A range starting at 1000 lies past the
// end and is dropped, so "1000-,5-5" leaves one range and a plain 206 instead of a multipart
// reply. An If-Range that does not match gives the whole content, not an error.
TEST(ServeContent, SingleRanges) {
  using Fields = std::vector<Header::Field>;
  struct Row {
    const char* method;
    Fields fields;
    int want;
    const char* contentRange; // "" = absent
    std::int64_t start, length;
  } rows[] = {
      {"GET", {{"Range", "bytes=0-99"}}, 206, "bytes 0-99/1000", 0, 100},
      {"GET", {{"Range", "bytes=-10"}}, 206, "bytes 990-999/1000", 990, 10},
      {"GET", {{"Range", "bytes=995-"}}, 206, "bytes 995-999/1000", 995, 5},
      {"GET", {{"Range", "bytes=1000-,5-5"}}, 206, "bytes 5-5/1000", 5, 1},
      {"POST", {{"Range", "bytes=0-99"}}, 206, "bytes 0-99/1000", 0, 100},
      {"GET",
       {{"Range", "bytes=0-99"}, {"If-Range", kLastModified}},
       206,
       "bytes 0-99/1000",
       0,
       100},
      {"GET", {{"Range", "bytes=0-99"}, {"If-Range", kEarlier}}, 200, "", 0, 1000},
      {"GET", {{"Range", "bytes=0-99"}, {"If-Range", "\"v1\""}}, 200, "", 0, 1000},
      {"GET", {{"Range", "bytes=0-99"}, {"If-Range", "junk"}}, 200, "", 0, 1000},
      {"GET", {{"Range", "bytes=0-999,0-999"}}, 200, "", 0, 1000}, // asks for more than all
      {"GET", {{"Range", "bytes=0-"}}, 206, "bytes 0-999/1000", 0, 1000},
  };
  for (const auto& row : rows) {
    auto rec = serveText(makeRequest(row.method, "/f", row.fields));
    const std::string what = ::testing::PrintToString(row.fields);
    EXPECT_EQ(rec.status, row.want) << what;
    EXPECT_EQ(rec.sent.get("Content-Range"), row.contentRange) << what;
    // The length of the part sent, not of the whole content.
    EXPECT_EQ(rec.sent.get("Content-Length"), std::to_string(row.length)) << what;
    EXPECT_EQ(rec.body, kContent.substr(static_cast<std::size_t>(row.start),
                                        static_cast<std::size_t>(row.length)))
        << what;
  }
}

TEST(ServeContent, UnsatisfiableRanges) {
  struct Row {
    const char* range;
    const char* contentRange;
    const char* body;
  } rows[] = {
      {"bytes=1000-", "bytes */1000", "invalid range: failed to overlap\n"},
      {"bytes=-0", "bytes */1000", "invalid range: failed to overlap\n"},
      {"bytes=5-4", "", "invalid range\n"},
      {"lines=1-2", "", "invalid range\n"},
  };
  for (const auto& row : rows) {
    auto rec = serveText(makeRequest("GET", "/f", {{"Range", row.range}}), kMod,
                         [](Header& h) { h.set("Cache-Control", "no-store"); });
    EXPECT_EQ(rec.status, 416) << row.range;
    EXPECT_EQ(rec.sent.get("Content-Range"), row.contentRange) << row.range;
    EXPECT_EQ(rec.body, row.body) << row.range;
    EXPECT_EQ(rec.sent.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(rec.sent.has("Last-Modified")); // it described the content, not this text
    // The handler set this for the content, and an error reply should not inherit it.
    EXPECT_FALSE(rec.sent.has("Cache-Control"));
    EXPECT_FALSE(rec.sent.has("Content-Length"));
  }
}

// With size 0, even "bytes=0-" starts at the end and would be unsatisfiable, yet the reply is a
// normal 200. The type comes from the .css name, as the handler set none.
TEST(ServeContent, EmptyContentIgnoresRanges) {
  auto rec = test::serve(
      [](ResponseWriter& w, const Request& r) {
        SeekableBytes src("");
        serveContent(w, r, "empty.css", std::nullopt, 0, src);
      },
      makeRequest("GET", "/f", {{"Range", "bytes=0-"}}));
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.sent.get("Content-Length"), "0");
  EXPECT_EQ(rec.sent.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(rec.body, "");
}

// The parts come back in the order asked for, not sorted: 1 byte, then the last 2, then 3. The
// space before "10-12" is allowed.
TEST(ServeContent, MultipleRangesAreMultipartWithExactLength) {
  auto rec = serveText(makeRequest("GET", "/f", {{"Range", "bytes=0-0,-2, 10-12"}}), kMod,
                       [](Header& h) { h.set("Content-Type", "text/x-demo"); });
  ASSERT_EQ(rec.status, 206);
  const std::string ctype = rec.sent.get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(ctype.starts_with(prefix)) << ctype;
  // The boundary is not known beforehand, so it is taken from the header and the expected body is
  // built around it.
  const std::string b = ctype.substr(prefix.size());
  EXPECT_EQ(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string want =
      "--" + b + "\r\nContent-Range: bytes 0-0/1000\r\nContent-Type: text/x-demo\r\n\r\n" +
      kContent.substr(0, 1) + "\r\n--" + b +
      "\r\nContent-Range: bytes 998-999/1000\r\nContent-Type: text/x-demo\r\n\r\n" +
      kContent.substr(998, 2) + "\r\n--" + b +
      "\r\nContent-Range: bytes 10-12/1000\r\nContent-Type: text/x-demo\r\n\r\n" +
      kContent.substr(10, 3) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(rec.body, want);
  // The length counts the part headers and boundaries too, not just the 6 content bytes, so it has
  // to be worked out before the first part is written.
  EXPECT_EQ(rec.sent.get("Content-Length"), std::to_string(want.size()));
  EXPECT_FALSE(rec.sent.has("Content-Range"));
}

// The lengths of the ranges are summed and the whole content is sent once the sum is greater than
// the size. 500 + 500 = 1000 is still served in parts; 500 + 501 = 1001 is not.
TEST(ServeContent, RangesAddingUpToMoreThanTheContentGetItWhole) {
  std::string many = "bytes=";
  // Leaves a comma at the end, so the third row also shows that an empty list item is accepted.
  // Adding "0-0" raises the sum from 1000 to 1001.
  for (int i = 0; i < 1000; ++i)
    many += std::to_string(i) + "-" + std::to_string(i) + ",";
  struct Row {
    std::string range;
    int want;
  } rows[] = {
      {"bytes=0-499,500-999", 206}, // exactly the size: still served in parts
      {"bytes=0-499,499-999", 200}, // one byte more than the size
      {many, 206},                  // every byte once, in 1000 parts
      {many + "0-0", 200},
  };
  for (const auto& row : rows) {
    auto rec = serveText(makeRequest("GET", "/f", {{"Range", row.range}}));
    // Cut to 40 characters because the long rows would flood the failure message.
    EXPECT_EQ(rec.status, row.want) << row.range.substr(0, 40);
    EXPECT_EQ(rec.sent.get("Content-Length"), std::to_string(rec.body.size()));
    if (row.want == 200)
      EXPECT_EQ(rec.body, kContent);
    else
      EXPECT_TRUE(rec.sent.get("Content-Type").starts_with("multipart/byteranges; boundary="));
  }
}

// Covers the whole, single-range and multipart replies. Each must work out its length and headers
// from the size alone, since a HEAD reply has no body to read for.
TEST(ServeContent, HeadSendsHeadersWithoutReading) {
  struct CountingSource : Seekable {
    int reads = 0;
    Result<std::size_t> readAt(std::int64_t, std::span<char>) override {
      ++reads;
      return 0;
    }
  };
  for (const char* range : {"", "bytes=0-9", "bytes=0-1,5-6"}) {
    CountingSource src;
    auto r = makeRequest("HEAD", "/f");
    // An empty string stands for no Range header at all, rather than a header with an empty value.
    if (*range)
      r.request.header.set("Range", range);
    auto rec =
        test::serve([&](ResponseWriter& w,
                        const Request& req) { serveContent(w, req, "a.png", kMod, 1000, src); },
                    r);
    EXPECT_EQ(rec.status, *range ? 206 : 200) << range;
    EXPECT_EQ(rec.body, "");
    EXPECT_EQ(src.reads, 0);
    EXPECT_FALSE(rec.sent.get("Content-Length").empty());
  }
}

// A large source read through in bounded pieces, recording what was asked for.
struct BigSource : Seekable {
  explicit BigSource(std::int64_t n) : size(n) {}
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buf) override {
    // Records the room offered, not the bytes returned, because the tests check how large a buffer
    // the caller uses.
    largestRead = std::max(largestRead, buf.size());
    lowestOffset = std::min(lowestOffset, offset);
    // Zero bytes marks the end of the source.
    if (offset >= size)
      return 0;
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), size - offset));
    // The same letters as pattern(), worked out from the offset, so a source of many megabytes
    // needs no memory.
    for (std::size_t i = 0; i < n; ++i)
      buf[i] = static_cast<char>('a' + (offset + static_cast<std::int64_t>(i)) % 26);
    return n;
  }
  std::int64_t size;
  std::size_t largestRead = 0;
  // Starts at the maximum so that the first read sets it.
  std::int64_t lowestOffset = INT64_MAX;
};

TEST(ServeContent, StreamsInBoundedPieces) {
  BigSource src(600 * 1024);
  auto rec =
      test::serve([&](ResponseWriter& w,
                      const Request& r) { serveContent(w, r, "big.bin", kMod, src.size, src); },
                  makeRequest("GET", "/f"));
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.body.size(), 600u * 1024);
  // pattern() has to start from 0 to get the right letter at 300000, which is 'm', as 300000 % 26
  // = 12.
  EXPECT_EQ(rec.body.substr(300000, 26), pattern(300000 + 26).substr(300000));
  // Tied to kServePieceBytes: 600 KiB goes out in three writes only while a piece is at least 200
  // KiB and under 300 KiB.
  EXPECT_EQ(rec.writes, 3u);
  EXPECT_EQ(rec.largestWrite, kServePieceBytes);
  EXPECT_EQ(src.largestRead, kServePieceBytes);
}

TEST(ServeContent, RangeReadsOnlyFromItsStart) {
  BigSource src(10'000'000);
  auto rec =
      test::serve([&](ResponseWriter& w,
                      const Request& r) { serveContent(w, r, "big.bin", kMod, src.size, src); },
                  makeRequest("GET", "/f", {{"Range", "bytes=9000000-9000099"}}));
  EXPECT_EQ(rec.status, 206);
  EXPECT_EQ(rec.body.size(), 100u);
  // The source is read at the range's offset directly, without reading through the nine million
  // bytes before it.
  EXPECT_EQ(src.lowestOffset, 9000000);
  EXPECT_EQ(src.largestRead, 100u); // the buffer fits the range, not a whole piece
}

TEST(ServeContent, StopsWhenTheClientLeaves) {
  BigSource src(10'000'000);
  // The recorder is passed as the writer itself, because failAfter must be set before the handler
  // runs.
  test::Recorder rec;
  rec.failAfter = 100 * 1024;
  auto r = makeRequest("GET", "/f");
  serveContent(rec, r.request, "big.bin", kMod, src.size, src);
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.body.size(), 100u * 1024);
  // A failed write ends the loop; otherwise the rest of the ten million bytes would be read for
  // nobody.
  EXPECT_LE(rec.writes, 1u);
}

// The status and Content-Length are already sent when the second read fails, so they cannot change
// to an error. The size of 1 MiB is larger than one piece, which makes that second read necessary.
TEST(ServeContent, StopsWhenTheSourceFails) {
  struct FailingSource : Seekable {
    int reads = 0;
    Result<std::size_t> readAt(std::int64_t offset, std::span<char> buf) override {
      if (++reads > 1)
        return fail("disk gone");
      std::fill(buf.begin(), buf.end(), 'x');
      (void)offset;
      return buf.size();
    }
  } src;
  auto rec = test::serve(
      [&](ResponseWriter& w, const Request& r) { serveContent(w, r, "f.bin", kMod, 1 << 20, src); },
      makeRequest("GET", "/f"));
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.sent.get("Content-Length"), std::to_string(1 << 20));
  EXPECT_EQ(rec.body.size(), kServePieceBytes); // short: the engine drops the connection
  // One good read and one failed one: the failure is not retried.
  EXPECT_EQ(src.reads, 2);
}

// A negative size cannot become a Content-Length, so it is answered with an error status instead
// of a 200.
TEST(ServeContent, NegativeSizeIsAServerError) {
  SeekableBytes src("");
  auto rec = test::serve(
      [&](ResponseWriter& w, const Request& r) { serveContent(w, r, "f", kMod, -1, src); },
      makeRequest("GET", "/f"));
  EXPECT_EQ(rec.status, 500);
}

} // namespace
} // namespace zuvo::http
