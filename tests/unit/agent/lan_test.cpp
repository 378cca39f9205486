#include "agent/lan.hpp"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

using platform::Address;
using platform::Interface;

Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Address{{a, b, c, d}, 24};
}
Address mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Address{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}, std::nullopt};
}
Address v6LinkLocal() { return Address{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64}; }
Interface up(std::string name, std::vector<Address> addrs) {
  return Interface{std::move(name), true, false, std::move(addrs)};
}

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
      {"first of 172.16-31 and 10 wins", {up("a", {v4(172, 20, 1, 4)}), up("b", {v4(10, 1, 1, 1)})},
       "172.20.1.4"},
      {"172.32 is public", {up("a", {v4(172, 32, 0, 1)})}, ""},
      {"172.15 is public", {up("a", {v4(172, 15, 0, 1)})}, ""},
      {"172.31 is private", {up("a", {v4(172, 31, 255, 254)})}, "172.31.255.254"},
      {"link-local only", {up("a", {v4(169, 254, 3, 9)})}, ""},
      {"down and loopback never count", {down, loop}, ""},
      {"down skipped, later one used", {down, up("b", {v4(10, 9, 8, 7)})}, "10.9.8.7"},
      {"IPv4-mapped IPv6 counts", {up("a", {v6LinkLocal(), mapped(192, 168, 1, 20)})}, "192.168.1.20"},
      {"plain IPv6 skipped", {up("a", {v6LinkLocal()})}, ""},
      {"192.x outside 192.168 skipped", {up("a", {v4(192, 0, 2, 1), v4(100, 64, 0, 1)})}, ""},
      {"address order within an interface",
       {up("a", {v4(10, 0, 0, 1), v4(10, 0, 0, 2), v4(192, 168, 3, 3)})},
       "192.168.3.3"},
      {"no leading zeros", {up("a", {v4(10, 0, 0, 1)})}, "10.0.0.1"},
      {"empty list", {}, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(chooseLANIP(row.list), row.want) << row.what;
}

}  // namespace
}  // namespace zuvo
