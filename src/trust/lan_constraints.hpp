// What the local CA may vouch for: the addresses the agent may serve on (the private IPv4 ranges
// and loopback) and "localhost", nothing else. A key taken from the data folder then cannot sign
// a certificate that a phone or a browser would accept for any site on the Internet.
#pragma once

#include "base/result.hpp"

#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace zuvo::trust {

// The permitted subtrees, in the order the extension lists them. A dNSName subtree bars every
// other DNS name, and IPv4 subtrees alone bar every IPv6 address (RFC 5280, 4.2.1.10).
struct Network {
  std::array<std::uint8_t, 4> address;
  int prefixLength;
};
inline constexpr std::array<Network, 4> kPermittedNetworks = {{
    {{10, 0, 0, 0}, 8},
    {{172, 16, 0, 0}, 12},
    {{192, 168, 0, 0}, 16},
    {{127, 0, 0, 0}, 8},
}};
inline constexpr std::string_view kPermittedDnsName = "localhost";

// Appends a critical Name Constraints extension with those permitted subtrees and no excluded
// ones.
Result<void> addLanNameConstraints(X509* cert);

} // namespace zuvo::trust
