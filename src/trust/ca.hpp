// The local certificate authority: a root that the phone and the PC come to trust, and an
// issuing CA under it that signs the app server's certificate. The root's key exists only while
// a new root is made; the issuing CA's key is the only CA key on disk, and the name constraints
// of both certificates confine what it can sign to this PC's LAN.
#pragma once

#include "base/result.hpp"
#include "trust/ossl.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::trust {

inline constexpr std::string_view kCACertFile = "zuvo-tolvareth-ca.crt"; // the root, PEM
inline constexpr std::string_view kCADerFile = "zuvo-tolvareth-ca.cer";  // the root's DER alone
// The root's key, where agents before the issuing CA kept it. Never written; removed when found.
inline constexpr std::string_view kCAKeyFile = "zuvo-tolvareth-ca.key";
inline constexpr std::string_view kIssuingCertFile = "zuvo-tolvareth-issuing-ca.crt"; // PEM
inline constexpr std::string_view kIssuingKeyFile = "zuvo-tolvareth-issuing-ca.key";  // PKCS #1

struct IssuingCA {
  ossl::Cert cert;
  ossl::Pkey key;
  std::string der;
};

struct LocalCA {
  ossl::Cert cert; // the root
  std::string der; // the root exactly as stored, sent to the phone
  IssuingCA issuing;
};

// A new local CA made at `now`: a new root key (RSA 3072) signs the new root and the issuing CA
// for a new issuing key (RSA 3072), and is wiped from memory before this returns.
Result<LocalCA> makeCA(std::chrono::sys_seconds now);
// The same around keys that already exist (tests use smaller keys, which are quicker to make).
Result<LocalCA> makeCA(std::chrono::sys_seconds now, ossl::Pkey rootKey, ossl::Pkey issuingKey);

struct EnsuredCA {
  LocalCA ca;
  // A new local CA took the place of an earlier one that was no longer usable: a phone that
  // trusted the earlier root must install the profile again.
  bool replaced = false;
  // The root's key lay in the data folder and was overwritten and removed; the root stays as it
  // was, so the phone needs nothing.
  bool rootKeyRetired = false;
  // The root's key lay there and could not be removed: why. The next start tries again.
  std::optional<Error> rootKeyLeft;
};

// Loads the local CA from the data folder, or brings it to the present form:
// - usable: the root certificate parses and is a CA, and the issuing CA's certificate parses, is
//   a CA signed by the root, and its key belongs to it. Kept as it is.
// - a root with its own key beside it but no usable issuing CA (the data folder of an agent from
//   before the issuing CA): a new issuing CA is made under that root (key 0600 first, then the
//   certificate 0644). The root stays byte for byte, so the phone keeps trusting the agent.
// - anything else: a new local CA, written as the root's ".crt", the issuing CA's key, then its
//   certificate; `replaced` tells whether there was an earlier one.
// A root key file found in any of these cases is then overwritten with zeros and removed. The
// ".cer" is rewritten with the root's DER at the end; a failure there does not matter.
Result<EnsuredCA> ensureCA(const std::filesystem::path& dataDir);

} // namespace zuvo::trust
