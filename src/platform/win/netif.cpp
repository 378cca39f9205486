#include "platform/platform.hpp"
#include "platform/win/win_util.hpp"

// iphlpapi.h needs the socket types declared first.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cstdint>
#include <vector>

namespace zuvo::platform {
namespace {

std::optional<std::vector<std::uint8_t>> ipOf(const SOCKET_ADDRESS& sa) {
  if (sa.lpSockaddr == nullptr)
    return std::nullopt;
  if (sa.lpSockaddr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa.lpSockaddr);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    return std::vector<std::uint8_t>(b, b + 4);
  }
  if (sa.lpSockaddr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa.lpSockaddr);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    return std::vector<std::uint8_t>(b, b + 16);
  }
  return std::nullopt;
}

// A default gateway of the adapter that is an IPv4 address other than 0.0.0.0: the adapter
// carries an IPv4 default route. Virtual adapters (host-only networks, NAT switches of virtual
// machines and containers) have none.
bool hasIPv4Gateway(const IP_ADAPTER_ADDRESSES& a) {
  for (const auto* g = a.FirstGatewayAddress; g != nullptr; g = g->Next) {
    const auto ip = ipOf(g->Address);
    if (ip && ip->size() == 4 && (*ip != std::vector<std::uint8_t>{0, 0, 0, 0}))
      return true;
  }
  return false;
}

} // namespace

// One GetAdaptersAddresses call; the list can grow between the size query and the call, hence
// the few rounds.
Result<std::vector<Interface>> interfaces() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_GATEWAYS;
  ULONG size = 16 * 1024;
  std::vector<std::uint64_t> buf; // 8-byte aligned, as the records need
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int round = 0; round < 4 && rc == ERROR_BUFFER_OVERFLOW; ++round) {
    buf.assign(size / sizeof(std::uint64_t) + 1, 0);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc == ERROR_NO_DATA)
    return std::vector<Interface>{};
  if (rc != NO_ERROR)
    return win::failWin("GetAdaptersAddresses", rc);

  std::vector<Interface> out;
  for (const auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr;
       a = a->Next) {
    Interface itf;
    itf.name =
        a->FriendlyName != nullptr ? win::narrow(a->FriendlyName) : std::string(a->AdapterName);
    itf.up = a->OperStatus == IfOperStatusUp;
    itf.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    itf.defaultRoute = hasIPv4Gateway(*a);
    for (const auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next)
      if (auto ip = ipOf(u->Address))
        itf.addresses.push_back({std::move(*ip), u->OnLinkPrefixLength});
    for (const auto* any = a->FirstAnycastAddress; any != nullptr; any = any->Next)
      if (auto ip = ipOf(any->Address))
        itf.addresses.push_back({std::move(*ip), std::nullopt});
    out.push_back(std::move(itf));
  }
  return out;
}

} // namespace zuvo::platform
