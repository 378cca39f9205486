/*
 * Checks how a LAN address is chosen from hand-built interface lists, so no real network is
 * needed. Small builders make addresses and interfaces that are up and not loopback, and a case
 * then changes the one flag it is about. The first table drives chooseLANIP alone. The second
 * drives rankLANIPs and also ties the two together: the chosen address must be the first ranked
 * one, or an empty string when nothing ranks.
 */
#include "agent/lan.hpp"

#include <gtest/gtest.h>

namespace zuvo::agent {
namespace {

using platform::Address;
using platform::Interface;

Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Address{{a, b, c, d}, 24};
}
Address mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Address{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}, std::nullopt};
}
Address v6LinkLocal() {
  return Address{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64};
}
// The booleans are positional, up first and loopback second; defaultRoute is not set here, which
// is why routed() sets it afterwards.
Interface up(std::string name, std::vector<Address> addrs) {
  return Interface{std::move(name), true, false, std::move(addrs)};
}

// A 192.168 address wins wherever it stands, while 10.x and 172.16 to 172.31 are equals decided by
// list order. The rows for 172.15, 172.31 and 172.32 pin both sides of that block's edge.
TEST(ChooseLANIP, TableOfInterfaceLists) {
  Interface down = up("eth9", {v4(192, 168, 9, 9)});
  down.up = false;
  Interface loop = up("lo", {v4(192, 168, 5, 5)});
  loop.loopback = true;
  struct Row {
    const char* what;
    std::vector<Interface> list;
    std::string want;
  } rows[] = {
      {"192.168 wins over an earlier 10.x",
       {up("wifi", {v4(10, 0, 0, 5)}), up("eth", {v4(192, 168, 0, 7)})},
       "192.168.0.7"},
      {"first of 172.16-31 and 10 wins",
       {up("a", {v4(172, 20, 1, 4)}), up("b", {v4(10, 1, 1, 1)})},
       "172.20.1.4"},
      {"172.32 is public", {up("a", {v4(172, 32, 0, 1)})}, ""},
      {"172.15 is public", {up("a", {v4(172, 15, 0, 1)})}, ""},
      {"172.31 is private", {up("a", {v4(172, 31, 255, 254)})}, "172.31.255.254"},
      {"link-local only", {up("a", {v4(169, 254, 3, 9)})}, ""},
      {"down and loopback never count", {down, loop}, ""},
      {"down skipped, later one used", {down, up("b", {v4(10, 9, 8, 7)})}, "10.9.8.7"},
      {"IPv4-mapped IPv6 counts",
       {up("a", {v6LinkLocal(), mapped(192, 168, 1, 20)})},
       "192.168.1.20"},
      {"plain IPv6 skipped", {up("a", {v6LinkLocal()})}, ""},
      {"192.x outside 192.168 skipped", {up("a", {v4(192, 0, 2, 1), v4(100, 64, 0, 1)})}, ""},
      {"address order within an interface",
       {up("a", {v4(10, 0, 0, 1), v4(10, 0, 0, 2), v4(192, 168, 3, 3)})},
       "192.168.3.3"},
      {"no leading zeros", {up("a", {v4(10, 0, 0, 1)})}, "10.0.0.1"},
      {"empty list", {}, ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(chooseLANIP(row.list), row.want) << row.what;
}

Interface routed(std::string name, std::vector<Address> addrs) {
  Interface i = up(std::move(name), std::move(addrs));
  i.defaultRoute = true;
  return i;
}

// A PC with virtual adapters: the interface that carries the default route is the one the phone
// shares, and the other usable addresses follow in the old order.
TEST(RankLANIPs, TheDefaultRoutesInterfaceComesFirst) {
  // This interface has both the default route and a 192.168 address, so it would come first if the
  // up flag were ignored.
  Interface downRouted = routed("wifi-off", {v4(192, 168, 8, 8)});
  downRouted.up = false;
  struct Row {
    const char* what;
    std::vector<Interface> list;
    std::vector<std::string> want;
  } rows[] = {
      {"a host-only adapter listed before the routed Wi-Fi",
       {up("vboxnet0", {v4(192, 168, 56, 1)}), routed("wifi", {v4(192, 168, 1, 20)})},
       {"192.168.1.20", "192.168.56.1"}},
      {"a routed 10.x wins over an unrouted 192.168",
       {up("vmnet8", {v4(192, 168, 5, 1)}), routed("eth", {v4(10, 0, 0, 7)})},
       {"10.0.0.7", "192.168.5.1"}},
      {"among routed interfaces 192.168 still wins, then the order",
       {routed("a", {v4(172, 20, 0, 2)}), routed("b", {v4(10, 1, 1, 1), v4(192, 168, 2, 2)}),
        up("c", {v4(192, 168, 3, 3)}), up("d", {v4(10, 9, 9, 9)})},
       {"192.168.2.2", "172.20.0.2", "10.1.1.1", "192.168.3.3", "10.9.9.9"}},
      {"a routed interface without a private address changes nothing",
       {routed("wan", {v4(203, 0, 113, 5)}), up("lan", {v4(10, 0, 0, 5)})},
       {"10.0.0.5"}},
      {"a routed interface that is down is never chosen",
       {downRouted, up("eth", {v4(192, 168, 0, 7)})},
       {"192.168.0.7"}},
      {"the same address twice is listed once",
       {up("a", {v4(10, 0, 0, 1), mapped(10, 0, 0, 1)}), up("b", {v4(10, 0, 0, 1)})},
       {"10.0.0.1"}},
      {"nothing usable", {up("a", {v4(169, 254, 3, 9)})}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rankLANIPs(row.list), row.want) << row.what;
    EXPECT_EQ(chooseLANIP(row.list), row.want.empty() ? "" : row.want.front()) << row.what;
  }
}

} // namespace
} // namespace zuvo::agent
