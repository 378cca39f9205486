/*
 * Checks conversion between Unix seconds and HTTP dates: one output format, three accepted input
 * formats, and a round trip through both functions.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

// The row for -1 needs the day rounded down, not towards zero, to land on the last second of 1969.
TEST(HttpDate, FormatTable) {
  struct Row {
    std::int64_t t;
    const char* want;
  } rows[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(formatHttpDate(row.t), row.want) << row.t;
}

// Two-digit years up to 68 fall in the 2000s and 69 in the 1900s, hence the negative result for
// 1969. The hour may have one digit, but the day in the first format may not. Days are checked
// against the month and leap years: 2000 has a 29 February, 1900 does not. Text left over, even a
// space, fails the parse.
TEST(HttpDate, ParseTable) {
  struct Row {
    const char* in;
    std::optional<std::int64_t> want;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"sun, 06 NOV 1994 08:49:37 GMT", 784111777},
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777}, // the weekday is not checked
      {"Sun, 06 Nov 1994 8:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-68 08:49:37 GMT", 3119417377},
      {"Thursday, 06-Nov-69 08:49:37 GMT", -4806623},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 6 08:49:37 1994", 784111777},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Apr 1994 08:49:37 GMT", std::nullopt},
      {"Tue, 29 Feb 1900 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"784111777", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parseHttpDate(row.in), row.want) << row.in;
}

TEST(HttpDate, RoundTrips) {
  for (std::int64_t t : {std::int64_t{1}, std::int64_t{1700000000}, std::int64_t{4102444799}})
    EXPECT_EQ(parseHttpDate(formatHttpDate(t)), t);
}

} // namespace
} // namespace zuvo::http
