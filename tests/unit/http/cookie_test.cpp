/*
 * Checks reading a named cookie from a request's Cookie headers and writing Set-Cookie values for
 * a response. Both sides work on the same Header type, and bad input leads to skipped values or an
 * empty result.
 */
#include "http/cookie.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

// A cookie without a value gives an empty string, which callers can tell apart from nullopt, the
// answer when no valid cookie has that name. Surrounding quotes are stripped.
TEST(Cookie, FirstCookieTable) {
  struct Row {
    std::vector<std::string> lines;
    std::optional<std::string> want;
  } rows[] = {
      {{"zuvo_token=abc"}, "abc"},
      {{"a=1; zuvo_token=abc; b=2"}, "abc"},
      {{"a=1;zuvo_token=abc"}, "abc"},
      {{"zuvo_token=first; zuvo_token=second"}, "first"},
      {{"a=1", "zuvo_token=second-header"}, "second-header"},
      {{"zuvo_token=\"quoted\""}, "quoted"},
      {{"zuvo_token=bad\"quote; zuvo_token=good"}, "good"}, // invalid values are skipped
      {{"zuvo_token=back\\slash"}, std::nullopt},
      {{"  zuvo_token=abc  ;"}, "abc"},
      {{"zuvo_token"}, ""},
      {{"zuvo_token="}, ""},
      {{"ZUVO_TOKEN=abc"}, std::nullopt}, // names are case-sensitive
      {{"zuvo token=abc"}, std::nullopt},
      {{""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& row : rows) {
    Header h;
    for (const auto& line : row.lines)
      h.add("Cookie", line);
    EXPECT_EQ(firstCookie(h, "zuvo_token"), row.want) << ::testing::PrintToString(row.lines);
  }
}

TEST(Cookie, FirstCookieReadsHeaderNameWithoutCase) {
  Header h;
  h.add("cookie", "zuvo_token=x");
  EXPECT_EQ(firstCookie(h, "zuvo_token"), "x");
}

// The two flags are HttpOnly, then Secure. A max age of 0 leaves the attribute out, while a
// negative one is written as Max-Age=0. Unsafe characters are dropped from the value and path, but
// a bad name makes the whole result empty.
TEST(Cookie, SerializeTable) {
  struct Row {
    Cookie c;
    const char* want;
  } rows[] = {
      {{"zuvo_token", "00112233", "/", 31536000, false, true, SameSite::strict},
       "zuvo_token=00112233; Path=/; Max-Age=31536000; Secure; SameSite=Strict"},
      {{"a", "b", "", 0, false, false, SameSite::unset}, "a=b"},
      {{"a", "b", "/x", -1, true, false, SameSite::lax},
       "a=b; Path=/x; Max-Age=0; HttpOnly; SameSite=Lax"},
      {{"a", "has space", "", 0, false, false, SameSite::none}, "a=\"has space\"; SameSite=None"},
      {{"a", "x\"y;z\\", "/p;q", 0, false, false, SameSite::unset}, "a=xyz; Path=/pq"},
      {{"bad name", "v", "", 0, false, false, SameSite::unset}, ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(serializeCookie(row.c), row.want);
}

TEST(Cookie, SetCookieAddsOneHeader) {
  Header h;
  setCookie(h, {"a", "1", "/", 0, false, false, SameSite::unset});
  // The space makes this name invalid, so no header is added and the first cookie stays alone.
  setCookie(h, {"b c", "1", "/", 0, false, false, SameSite::unset});
  EXPECT_EQ(h.values("Set-Cookie"), std::vector<std::string>{"a=1; Path=/"});
}

} // namespace
} // namespace zuvo::http
