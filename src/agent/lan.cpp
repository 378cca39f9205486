#include "agent/lan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace zuvo {
namespace {

using IPv4 = std::array<std::uint8_t, 4>;

std::optional<IPv4> asIPv4(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return IPv4{ip[0], ip[1], ip[2], ip[3]};
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0xFF, 0xFF};
  if (ip.size() == 16 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip.begin()))
    return IPv4{ip[12], ip[13], ip[14], ip[15]};
  return std::nullopt;
}

std::string dotted(const IPv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

}  // namespace

std::string chooseLANIP(const std::vector<platform::Interface>& interfaces) {
  std::optional<IPv4> candidate;
  for (const auto& ifc : interfaces) {
    if (!ifc.up || ifc.loopback) continue;
    for (const auto& addr : ifc.addresses) {
      const auto v4 = asIPv4(addr.ip);
      if (!v4) continue;
      const auto [a, b, c, d] = *v4;
      if (a == 169) continue;
      if (a == 192 && b == 168) return dotted(*v4);
      const bool privateRange = a == 10 || (a == 172 && b >= 16 && b <= 31);
      if (privateRange && !candidate) candidate = v4;
    }
  }
  return candidate ? dotted(*candidate) : std::string{};
}

std::string detectLANIP() {
  auto list = platform::interfaces();
  return chooseLANIP(list ? *list : std::vector<platform::Interface>{});
}

}  // namespace zuvo
