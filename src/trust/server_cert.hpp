// The app server's certificate for the current LAN address, signed by the local CA's issuing CA.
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
  std::string certPath; // UTF-8; the chain: the server certificate, then the issuing CA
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
// which a phone may reach the app instead), signed by the issuing CA. Fails when the issuing
// CA's key does not belong to its certificate, or an address is not dotted IPv4.
Result<ServerPair> issueServerCert(const IssuingCA& ca, std::string_view ip,
                                   std::chrono::sys_seconds now,
                                   std::span<const std::string> otherIPs = {});

// Keeps the pair on disk for the address when both files parse, the key belongs to the
// certificate, the current issuing CA signed it, it stays valid for kServerCertMinRemaining, it
// names the same set of IP addresses as issueServerCert would now (in any order) and the
// certificate file goes on with exactly the current issuing CA; otherwise makes a new pair at the
// same paths (key first, the owner's alone, then the certificate file 0644). The certificate file
// holds the chain the app server sends: the server certificate, then the issuing CA (the root,
// which the phone holds already, stays out). The files are named after `ip` alone. Pairs of other
// addresses are left alone.
Result<ServerCertPaths> ensureServerCert(const std::filesystem::path& dataDir, std::string_view ip,
                                         const IssuingCA& ca,
                                         std::span<const std::string> otherIPs = {});

} // namespace zuvo::trust
