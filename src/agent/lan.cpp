/*
 * Turns the system's interface list into the addresses a phone should try, best first. Each
 * address is reduced to four IPv4 bytes, filtered by private range, tagged with its interface's
 * default route, then sorted and written out as text. The two detect functions feed live
 * interfaces into the same ranking that the other two apply to a given list.
 */
#include "agent/lan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace zuvo::agent {
namespace {

using IPv4 = std::array<std::uint8_t, 4>;

std::optional<IPv4> asIPv4(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4)
    return IPv4{ip[0], ip[1], ip[2], ip[3]};
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                                 0, 0, 0, 0, 0xFF, 0xFF};
  if (ip.size() == 16 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip.begin()))
    return IPv4{ip[12], ip[13], ip[14], ip[15]};
  return std::nullopt;
}

std::string dotted(const IPv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

struct Candidate {
  IPv4 ip;
  bool defaultRoute;
  bool home; // 192.168.x.x, the range of home routers
};

} // namespace

std::vector<std::string> rankLANIPs(const std::vector<platform::Interface>& interfaces) {
  std::vector<Candidate> found;
  for (const auto& ifc : interfaces) {
    if (!ifc.up || ifc.loopback)
      continue;
    for (const auto& addr : ifc.addresses) {
      const auto v4 = asIPv4(addr.ip);
      if (!v4)
        continue;
      const auto [a, b, c, d] = *v4;
      if (a == 169)
        continue;
      const bool home = a == 192 && b == 168;
      if (!home && a != 10 && !(a == 172 && b >= 16 && b <= 31))
        continue;
      found.push_back({*v4, ifc.defaultRoute, home});
    }
  }
  // Stable, so the reported order decides among equals.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& x, const Candidate& y) {
    return std::pair(x.defaultRoute, x.home) > std::pair(y.defaultRoute, y.home);
  });
  std::vector<std::string> out;
  for (const auto& c : found) {
    std::string text = dotted(c.ip);
    // Checked after sorting, so a repeated address keeps its best place.
    if (std::find(out.begin(), out.end(), text) == out.end())
      out.push_back(std::move(text));
  }
  return out;
}

std::string chooseLANIP(const std::vector<platform::Interface>& interfaces) {
  auto ranked = rankLANIPs(interfaces);
  return ranked.empty() ? std::string{} : std::move(ranked.front());
}

std::vector<std::string> detectLANIPs() {
  auto list = platform::interfaces();
  return rankLANIPs(list ? *list : std::vector<platform::Interface>{});
}

std::string detectLANIP() {
  auto ranked = detectLANIPs();
  return ranked.empty() ? std::string{} : std::move(ranked.front());
}

} // namespace zuvo::agent
