#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zuvo::platform {
namespace {

// Run inside the test's network namespace: the loopback, and the veth end with 192.168.77.2/24
// and no gateway, as GetAdaptersAddresses reports them under Wine.
TEST(Interfaces, ListsTheLoopbackAndTheNamespacesLanAddress) {
  auto list = interfaces();
  ASSERT_TRUE(list) << list.error().text;
  std::set<std::string> names;
  const Interface* lo = nullptr;
  const Interface* lan = nullptr;
  for (const Interface& itf : *list) {
    EXPECT_TRUE(names.insert(itf.name).second) << "listed twice: " << itf.name;
    for (const Address& a : itf.addresses) {
      if (a.ip == std::vector<std::uint8_t>{127, 0, 0, 1})
        lo = &itf;
      if (a.ip == std::vector<std::uint8_t>{192, 168, 77, 2}) {
        lan = &itf;
        EXPECT_EQ(a.prefixLength.value_or(-1), 24);
      }
    }
  }
  ASSERT_NE(lo, nullptr);
  EXPECT_TRUE(lo->loopback);
  EXPECT_TRUE(lo->up);
  ASSERT_NE(lan, nullptr);
  EXPECT_FALSE(lan->loopback);
  EXPECT_TRUE(lan->up);
  EXPECT_FALSE(lan->defaultRoute) << "the namespace has no default route";
}

} // namespace
} // namespace zuvo::platform
