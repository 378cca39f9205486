#pragma once

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace zuvo {

// The LAN address from a list of interfaces in the order the system reports them: the first
// 192.168.x.x address wins at once; otherwise the first 10.x.x.x or 172.16-31.x.x address; ""
// when there is none. Interfaces that are down, loopback interfaces, IPv6 addresses (other than
// IPv4-mapped ones) and link-local 169.254.x.x addresses never count.
std::string chooseLANIP(const std::vector<platform::Interface>& interfaces);

// chooseLANIP over the system's interfaces; a failure to list them counts as an empty list.
std::string detectLANIP();

}  // namespace zuvo
