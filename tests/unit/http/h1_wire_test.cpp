/*
 * Checks the text pieces of an HTTP/1.1 message: the response head, token lists in header values,
 * and chunk size lines.
 */
#include "http/h1_wire.hpp"
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

TEST(H1Wire, HeadKeepsFieldsInOrderAndCannotBeSplit) {
  Header h;
  h.add("Content-Type", "text/plain");
  // CR and LF each become a space, so the value stays on one line and cannot start a second field.
  h.add("X-Evil", "a\r\nSet-Cookie: b");
  h.add("Bad Name", "dropped");
  h.add("", "dropped");
  std::string out;
  appendH1Head(out, 404, h);
  EXPECT_EQ(
      out,
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nX-Evil: a  Set-Cookie: b\r\n\r\n");
  out.clear();
  // A status without a known reason phrase still gets a readable one.
  appendH1Head(out, 299, {});
  EXPECT_EQ(out, "HTTP/1.1 299 status code 299\r\n\r\n");
}

TEST(H1Wire, ConnectionTokens) {
  EXPECT_TRUE(hasToken("close", "close"));
  EXPECT_TRUE(hasToken("keep-alive, Close", "close"));
  EXPECT_TRUE(hasToken(" 100-Continue ", "100-continue"));
  EXPECT_FALSE(hasToken("closed", "close"));
  EXPECT_FALSE(hasToken("", "close"));
}

TEST(H1Wire, ChunkPrefixEndsRightBeforeTheData) {
  struct Row {
    std::size_t n;
    std::string text;
  } rows[] = {{0, "0\r\n"}, {10, "a\r\n"}, {255, "ff\r\n"}, {256 * 1024, "40000\r\n"}};
  for (const auto& row : rows) {
    std::string room(16, '.');
    // The prefix is written backwards from the given end pointer, so it sits directly before the
    // data; 256 * 1024 gives hex 40000.
    const std::size_t len = writeChunkPrefix(room.data() + room.size(), row.n);
    EXPECT_EQ(room.substr(room.size() - len), row.text);
  }
}

} // namespace
} // namespace zuvo::http
