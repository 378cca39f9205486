/*
 * Reads the real network interfaces of the machine and checks the loopback, the one entry that can
 * be expected anywhere.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zuvo::platform {
namespace {

TEST(Interfaces, ListsTheLoopbackWithItsFlagsAndAddress) {
  auto list = interfaces();
  ASSERT_TRUE(list) << list.error().text;
  const Interface* lo = nullptr;
  std::set<std::string> names;
  for (const Interface& itf : *list) {
    // insert reports false for a name seen before, so an interface with several addresses must
    // appear as one entry holding them all.
    EXPECT_TRUE(names.insert(itf.name).second) << "listed twice: " << itf.name;
    if (itf.loopback)
      lo = &itf;
  }
  ASSERT_NE(lo, nullptr);
  EXPECT_TRUE(lo->up);
  bool sawV4 = false;
  for (const Address& a : lo->addresses) {
    ASSERT_TRUE(a.ip.size() == 4 || a.ip.size() == 16);
    ASSERT_TRUE(a.prefixLength.has_value());
    if (a.ip == std::vector<std::uint8_t>{127, 0, 0, 1}) {
      sawV4 = true;
      EXPECT_EQ(*a.prefixLength, 8);
    }
    // This is ::1, fifteen zero bytes and a one. It is checked when present but not required,
    // unlike 127.0.0.1.
    std::vector<std::uint8_t> v6loopback(16, 0);
    v6loopback.back() = 1;
    if (a.ip == v6loopback) {
      EXPECT_EQ(*a.prefixLength, 128);
    }
  }
  EXPECT_TRUE(sawV4);
}

} // namespace
} // namespace zuvo::platform
