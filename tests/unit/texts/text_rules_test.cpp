#include "texts/text_rules.hpp"

#include <gtest/gtest.h>

namespace zuvo::texts {
namespace {

// What the page's trimEnd drops, the agent drops: so both say the same about empty and too long.
TEST(TextRules, TrimTrailingSpaceTable) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"", ""},
      {"hola", "hola"},
      {"  sangría\n\t", "  sangría"},
      {"a \r\n\v\f", "a"},
      {"a\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\ufeff", "a"},
      {"a\u200b", "a\u200b"}, // a zero-width space is no white space to trimEnd
      {"a\u0085", "a\u0085"}, // nor is NEL
      {"\u00a0 \n", ""},
      {"😀 ", "😀"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(trimTrailingSpace(r.in), r.want) << r.in;
}

TEST(TextRules, Utf8AndOrigins) {
  EXPECT_TRUE(isValidUtf8("café 😀"));
  EXPECT_FALSE(isValidUtf8("caf\xE9"));
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80")); // a surrogate
  EXPECT_FALSE(isValidUtf8("\xF0\x9F\x98")); // cut short
  EXPECT_EQ(knownOrigin("iphone"), "iphone");
  EXPECT_EQ(knownOrigin("pc"), "pc");
  EXPECT_EQ(knownOrigin("\x1b[2J"), "");
  EXPECT_EQ(knownOrigin("iPhone"), "");
  EXPECT_EQ(originName("android"), "Android");
  EXPECT_EQ(originName(""), "");
}

} // namespace
} // namespace zuvo::texts
