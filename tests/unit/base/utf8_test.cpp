/*
 * Checks the UTF-8 decoder against a table of good and bad sequences, then feeds it what append
 * writes.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace zuvo::utf8 {
namespace {

// Bad input uses up one byte whatever its length, so a caller can go on from the next. F4 90 80 80
// would be 0x110000, just past the last code point.
TEST(Utf8, DecodeTable) {
  struct Row {
    std::string in;
    char32_t value;
    std::size_t width;
    bool valid;
  } rows[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", U'é', 2, true},
      {"\xE2\x80\xA8", 0x2028, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xFF", kReplacement, 1, false},
      {"\xC3", kReplacement, 1, false},         // truncated
      {"\xE2\x82", kReplacement, 1, false},     // truncated
      {"\xC0\xAF", kReplacement, 1, false},     // overlong
      {"\xE0\x80\xAF", kReplacement, 1, false}, // overlong
      {"\xED\xA0\x80", kReplacement, 1, false}, // surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1, false},
      {"\x80", kReplacement, 1, false},
  };
  for (const auto& r : rows) {
    const Rune got = decode(r.in, 0);
    EXPECT_EQ(got.value, r.value) << r.in;
    EXPECT_EQ(got.width, r.width) << r.in;
    EXPECT_EQ(got.valid, r.valid) << r.in;
  }
}

TEST(Utf8, AppendRoundTrips) {
  // kReplacement is also the value for bad input; its width of 3 tells it apart.
  for (char32_t r : {U'a', U'é', char32_t{0x2028}, char32_t{0x1F600}, kReplacement}) {
    std::string s;
    append(s, r);
    EXPECT_EQ(decode(s, 0).value, r);
    EXPECT_EQ(decode(s, 0).width, s.size());
  }
}

} // namespace
} // namespace zuvo::utf8
