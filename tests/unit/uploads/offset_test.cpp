/*
 * Checks how the text of an offset becomes a signed 64-bit number. Malformed text gives 0, and a
 * value out of range gives the nearest limit.
 */
#include "uploads/offset.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zuvo::uploads {
namespace {

TEST(ParseOffset, ReadsTheOffsetAsThePageExpects) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The rows around 2^64 catch arithmetic that wraps: 18446744073709551616 would come out as 0 in
  // an unsigned 64-bit sum, and 18446744073709551615 as -1 once made signed. Both must give kMax.
  struct Row {
    const char* in;
    std::int64_t want;
  } rows[] = {
      {"0", 0},
      {"16777216", 16777216},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"-0", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {" 5", 0},
      {"5 ", 0},
      {"5x", 0},
      {"0x10", 0},
      {"1_000", 0},
      {"+-5", 0},
      {"1.5", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"18446744073709551615", kMax},
      {"18446744073709551616", kMax},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
      // The overflow is found before the stray character: digits are read from the left.
      {"99999999999999999999x", kMax},
      {"-99999999999999999999x", kMin},
      {"x99999999999999999999", 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(parseOffset(r.in), r.want) << '"' << r.in << '"';
}

} // namespace
} // namespace zuvo::uploads
