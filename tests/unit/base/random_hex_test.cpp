/*
 * Checks that randomHex(n) gives 2n lower-case hex digits and does not repeat itself.
 */
#include "base/random_hex.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zuvo {
namespace {

TEST(RandomHex, LengthAlphabetAndFreshness) {
  std::set<std::string> seen;
  for (std::size_t n : {std::size_t{0}, std::size_t{12}, std::size_t{18}}) {
    const std::string s = randomHex(n);
    EXPECT_EQ(s.size(), 2 * n);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
    seen.insert(s);
  }
  // Lengths 0, 24 and 36 differ anyway; the next line tests freshness.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_NE(randomHex(18), randomHex(18));
}

} // namespace
} // namespace zuvo
