/*
 * Checks that percent-decoding turns escapes into bytes and refuses the whole text when an escape
 * is cut short or not hexadecimal. A plus sign stays as it is unless Plus::Space is passed.
 */
#include "http/percent.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

TEST(Percent, DecodeTable) {
  struct Row {
    const char* in;
    const char* want; // nullptr: malformed
  } rows[] = {
      {"/a%20b", "/a b"}, {"/a+b", "/a+b"},     {"/a%2fb", "/a/b"},
      {"%C3%A9", "é"},    {"/plain", "/plain"}, {"%", nullptr},
      {"/a%4", nullptr},  {"%zz", nullptr},     {"%4g", nullptr},
  };
  for (const auto& row : rows) {
    auto got = percentDecode(row.in);
    if (row.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << row.in;
    } else {
      ASSERT_TRUE(got.has_value()) << row.in;
      EXPECT_EQ(*got, row.want);
    }
  }
}

TEST(Percent, DecodeInAQueryRejectsShortEscapes) {
  EXPECT_FALSE(percentDecode("%", Plus::Space).has_value());
  EXPECT_FALSE(percentDecode("a%2", Plus::Space).has_value());
  // The escaped plus survives while the bare one becomes a space, so spaces cannot be substituted
  // after decoding.
  EXPECT_EQ(percentDecode("a%2B+b", Plus::Space).value_or("?"), "a+ b");
}

} // namespace
} // namespace zuvo::http
