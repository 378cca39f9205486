/*
 * Checks that Header ignores case in names, that get returns the first of several values, and that
 * set replaces them all; an absent name reads as empty.
 */
#include "http/header.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

TEST(Header, NamesCompareWithoutCaseAndSetReplaces) {
  Header h;
  h.add("X-Zuvo-Token", "a");
  h.add("x-zuvo-token", "b");
  EXPECT_EQ(h.get("X-ZUVO-TOKEN"), "a");
  EXPECT_EQ(h.values("x-Zuvo-token").size(), 2u);
  h.set("X-Zuvo-Token", "c");
  EXPECT_EQ(h.values("x-zuvo-token"), std::vector<std::string>{"c"});
  h.del("X-ZUVO-TOKEN");
  EXPECT_FALSE(h.has("x-zuvo-token"));
  EXPECT_EQ(h.get("absent"), "");
}

} // namespace
} // namespace zuvo::http
