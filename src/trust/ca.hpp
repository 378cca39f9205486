// The local certificate authority: the agent's own root, kept in the data folder, that signs the
// app server's certificate and that the phone and the PC come to trust.
#pragma once

#include "base/result.hpp"
#include "trust/ossl.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace zuvo::trust {

inline constexpr std::string_view kCACertFile = "zuvo-tolvareth-ca.crt"; // PEM "CERTIFICATE"
inline constexpr std::string_view kCAKeyFile = "zuvo-tolvareth-ca.key";  // PEM "RSA PRIVATE KEY"
inline constexpr std::string_view kCADerFile = "zuvo-tolvareth-ca.cer";  // the DER alone

struct LocalCA {
  ossl::Cert cert;
  ossl::Pkey key;
  std::string der; // the certificate exactly as stored, sent to the phone
};

// A new CA made at `now` with a new RSA 3072 key: O "Tolvareth", CN "Zuvo by Tolvareth Local CA",
// valid from an hour before `now` for ten calendar years, self-signed.
Result<LocalCA> makeCA(std::chrono::sys_seconds now);
// The same around a key that already exists (tests use smaller keys, which are quicker to make).
Result<LocalCA> makeCA(std::chrono::sys_seconds now, ossl::Pkey key);

struct EnsuredCA {
  LocalCA ca;
  // Both files parsed, but the key does not belong to the certificate, so a new CA was made.
  bool mismatchReplaced = false;
};

// Loads the CA from the data folder when both its certificate and its key parse and the key is
// the certificate's (a CA whose key signs nothing that its certificate verifies is of no use),
// otherwise makes a new one and writes its ".key" (0600), then its ".crt" (0644): a start that
// ends between the two leaves a certificate without its key, which the next start replaces. Either
// way the ".cer" is then rewritten with the DER; a failure there does not matter.
Result<EnsuredCA> ensureCA(const std::filesystem::path& dataDir);

} // namespace zuvo::trust
