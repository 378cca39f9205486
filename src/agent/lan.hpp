#pragma once

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace zuvo::agent {

// Every usable private IPv4 address of the interfaces, in the order a phone on the LAN is most
// likely to reach them, without repeats. Usable are 192.168.x.x, 10.x.x.x and 172.16-31.x.x;
// interfaces that are down, loopback interfaces, IPv6 addresses (other than IPv4-mapped ones)
// and link-local 169.254.x.x addresses never count. Addresses of interfaces that carry a default
// route come first: virtual adapters (host-only networks of virtual machines, container bridges)
// carry none, and a phone cannot reach them. Within that, 192.168.x.x before the other two kinds,
// then the order in which the system reports interfaces and their addresses.
std::vector<std::string> rankLANIPs(const std::vector<platform::Interface>& interfaces);

// The first of rankLANIPs, or "" when there is none.
std::string chooseLANIP(const std::vector<platform::Interface>& interfaces);

// rankLANIPs over the system's interfaces; a failure to list them counts as an empty list.
std::vector<std::string> detectLANIPs();
// The first of detectLANIPs, or "".
std::string detectLANIP();

} // namespace zuvo::agent
