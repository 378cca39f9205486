// The app server's certificate for the current LAN address, signed by the local CA.
#pragma once

#include "base/result.hpp"
#include "trust/ca.hpp"

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zuvo::trust {

struct ServerCertPaths {
  std::string certPath; // UTF-8
  std::string keyPath;
};

// A certificate kept from an earlier start must stay valid at least this long, so that the phone
// never meets an expired one while the agent runs.
inline constexpr std::chrono::days kServerCertMinRemaining{30};

struct ServerPair {
  std::string certDer;
  std::string keyDer; // PKCS #1
};

// "server-" + the address with its dots made dashes + extension (".crt" or ".key").
std::string serverFileName(std::string_view ip, std::string_view extension);

// A new pair for the dotted IPv4 address `ip` (the LAN address), made at `now` with a new RSA 2048
// key: CN "Zuvo by Tolvareth", valid from an hour before `now` for one calendar year, for
// "localhost", `ip`, 127.0.0.1 and then each of `otherIPs` (the PC's other usable addresses, on
// which a phone may reach the app instead), signed by the CA. Fails when the CA key does not
// belong to the CA certificate, or an address is not dotted IPv4.
Result<ServerPair> issueServerCert(const LocalCA& ca, std::string_view ip,
                                   std::chrono::sys_seconds now,
                                   std::span<const std::string> otherIPs = {});

// Keeps the pair on disk for the address when both files parse, the key belongs to the
// certificate, the current CA signed it, it stays valid for kServerCertMinRemaining and it names
// the same set of IP addresses as issueServerCert would now (in any order); otherwise makes a new
// pair at the same paths (key 0600 first, then certificate 0644). The files are named after `ip`
// alone. Pairs of other addresses are left alone.
Result<ServerCertPaths> ensureServerCert(const std::filesystem::path& dataDir, std::string_view ip,
                                         const LocalCA& ca,
                                         std::span<const std::string> otherIPs = {});

} // namespace zuvo::trust
