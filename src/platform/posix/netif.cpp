#include "base/owned.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix_error.hpp"

#include <bit>
#include <cerrno>
#include <charconv>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>

namespace zuvo::platform {
namespace {

using IfAddrs = Owned<ifaddrs, freeifaddrs>;

int prefixOf(const std::uint8_t* mask, std::size_t len) {
  int bits = 0;
  for (std::size_t i = 0; i < len; ++i)
    bits += std::popcount(mask[i]);
  return bits;
}

// getifaddrs gives no anycast addresses, so every address here is a unicast one with its prefix.
std::optional<Address> addressOf(const ifaddrs& ifa) {
  if (ifa.ifa_addr == nullptr)
    return std::nullopt;
  if (ifa.ifa_addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(ifa.ifa_addr);
    const auto* ip = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    Address a{{ip, ip + 4}, std::nullopt};
    if (ifa.ifa_netmask != nullptr) {
      const auto* m = reinterpret_cast<const sockaddr_in*>(ifa.ifa_netmask);
      a.prefixLength = prefixOf(reinterpret_cast<const std::uint8_t*>(&m->sin_addr), 4);
    }
    return a;
  }
  if (ifa.ifa_addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ifa.ifa_addr);
    const auto* ip = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    Address a{{ip, ip + 16}, std::nullopt};
    if (ifa.ifa_netmask != nullptr) {
      const auto* m = reinterpret_cast<const sockaddr_in6*>(ifa.ifa_netmask);
      a.prefixLength = prefixOf(reinterpret_cast<const std::uint8_t*>(&m->sin6_addr), 16);
    }
    return a;
  }
  return std::nullopt; // link-layer entries carry the interface's flags, not an IP address
}

// The interfaces through which the kernel's main IPv4 table sends its default route, from the
// text of /proc/net/route (Linux): one route a line after a header, the interface first, then
// destination, gateway and flags, and the mask as the eighth field, all in hexadecimal. Elsewhere
// the file does not exist and no interface is marked.
std::set<std::string> defaultRouteInterfaces() {
  constexpr unsigned kRouteUp = 0x1; // RTF_UP
  std::set<std::string> out;
  const auto text = readWholeFile("/proc/net/route");
  if (!text)
    return out;
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line); // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask))
      continue;
    unsigned flagBits = 0;
    const auto [end, ec] = std::from_chars(flags.data(), flags.data() + flags.size(), flagBits, 16);
    if (ec != std::errc{} || end != flags.data() + flags.size())
      continue;
    if (destination == "00000000" && mask == "00000000" && (flagBits & kRouteUp) != 0)
      out.insert(iface);
  }
  return out;
}

// getifaddrs names an IPv4 address that carries a label by the label ("eth0:1"), while routes
// name the device ("eth0").
bool routesThrough(const std::set<std::string>& devices, const std::string& name) {
  return devices.contains(name) || devices.contains(name.substr(0, name.find(':')));
}

} // namespace

// getifaddrs gives one entry per (interface, address), interfaces first seen in the kernel's
// order; they are grouped back per interface in order of first appearance.
Result<std::vector<Interface>> interfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0)
    return posix::failErrno("getifaddrs", errno);
  const IfAddrs list(raw);

  std::vector<Interface> out;
  for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_name == nullptr)
      continue;
    Interface* itf = nullptr;
    for (Interface& known : out)
      if (known.name == ifa->ifa_name)
        itf = &known;
    if (itf == nullptr) {
      itf = &out.emplace_back();
      itf->name = ifa->ifa_name;
      itf->up = (ifa->ifa_flags & IFF_UP) != 0;
      itf->loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    }
    if (auto a = addressOf(*ifa))
      itf->addresses.push_back(std::move(*a));
  }
  const auto devices = defaultRouteInterfaces();
  for (Interface& itf : out)
    itf.defaultRoute = routesThrough(devices, itf.name);
  return out;
}

} // namespace zuvo::platform
