/*
 * Checks the translation between Header and HTTP/2 field lists in both directions. Responses
 * become a list led by ":status", while request fields are added one at a time and collected into
 * a method, a path and an ordinary Header, with a running size check.
 */
#include "http/h2_fields.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

TEST(H2ResponseFields, StatusFirstNamesLowerConnectionFieldsDropped) {
  Header h;
  h.add("Content-Type", "text/plain");
  h.add("Connection", "close");
  h.add("Keep-Alive", "timeout=5");
  h.add("Transfer-Encoding", "chunked");
  h.add("Upgrade", "h2c");
  h.add("Proxy-Connection", "keep-alive");
  h.add("Set-Cookie", "a=1");
  h.add("Set-Cookie", "b=2");
  h.add("Bad Name", "x");
  h.add("X-Value", "one\r\ntwo");
  // The explicit length of 6 keeps the NUL and the "c" after it, which a plain C string would
  // lose. CR, LF and NUL each turn into a space.
  h.add("X-Split", std::string("a\r\nb\0c", 6));
  const std::vector<std::pair<std::string, std::string>> want = {
      {":status", "404"},    {"content-type", "text/plain"}, {"set-cookie", "a=1"},
      {"set-cookie", "b=2"}, {"x-value", "one  two"},        {"x-split", "a  b c"},
  };
  EXPECT_EQ(h2ResponseFields(404, h), want);
}

TEST(H2RequestFields, AuthorityBecomesHostAndCookiesJoin) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> in;
    std::string host, cookie;
  } rows[] = {
      {"authority", {{":authority", "a:1"}, {"x", "1"}}, "a:1", ""},
      {"authority wins over host", {{":authority", "a:1"}, {"host", "b"}}, "a:1", ""},
      {"host alone", {{"host", "b"}}, "b", ""},
      {"cookie crumbs", {{"cookie", "a=1"}, {"x", "1"}, {"cookie", "b=2"}}, "", "a=1; b=2"},
  };
  for (const auto& row : rows) {
    // The limit is far above what these rows add, so size plays no part here.
    H2RequestFields f(1 << 20);
    f.add(":method", "GET");
    f.add(":path", "/p?q");
    for (const auto& [k, v] : row.in)
      f.add(k, v);
    EXPECT_EQ(f.method(), "GET") << row.name;
    EXPECT_EQ(f.path(), "/p?q") << row.name;
    const Header h = f.takeHeader();
    EXPECT_EQ(h.get("Host"), row.host) << row.name;
    EXPECT_EQ(h.values("Host").size(), row.host.empty() ? 0u : 1u) << row.name;
    EXPECT_EQ(h.get("Cookie"), row.cookie) << row.name;
    // Cookie fields are joined with "; " into one value, even when another field came between
    // them.
    EXPECT_EQ(h.values("Cookie").size(), row.cookie.empty() ? 0u : 1u) << row.name;
    EXPECT_FALSE(h.has(":method")) << row.name;
  }
}

TEST(H2RequestFields, SizeCountsAsTheSettingDoes) {
  // Each field costs its name, its value and 32 bytes more. Two names of two letters fill the
  // limit of 68 exactly, and "e" then brings the total to 101.
  H2RequestFields f(2 * (32 + 2));
  f.add("ab", "");
  f.add("cd", "");
  EXPECT_FALSE(f.tooLarge()); // exactly at the limit
  f.add("e", "");
  EXPECT_TRUE(f.tooLarge());
}

} // namespace
} // namespace zuvo::http
