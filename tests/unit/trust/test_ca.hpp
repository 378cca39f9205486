// A local CA for tests that need one but do not examine how it was made. ctest runs every test in
// a process of its own, so a CA shared across a suite would still cost two RSA 3072 keys per
// test; the agent's own makeCA around 2048-bit keys takes a fraction of that.
#pragma once

#include "trust/ca.hpp"
#include "trust/ca_certs.hpp"
#include "trust/pem.hpp"
#include "unit/trust/cert_inspect.hpp"
#include "unit/trust/test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zuvo::testing {

inline trust::LocalCA quickCA(std::chrono::sys_seconds now = nowSeconds()) {
  auto ca = trust::makeCA(now, trust::ossl::Pkey{EVP_RSA_gen(2048)},
                          trust::ossl::Pkey{EVP_RSA_gen(2048)});
  if (!ca) {
    ADD_FAILURE() << ca.error().text;
    return {};
  }
  return std::move(*ca);
}

inline std::string keyPem(const EVP_PKEY* key) {
  auto der = trust::ossl::rsaPrivateKeyDer(key);
  EXPECT_TRUE(der) << der.error().text;
  return der ? trust::encodePEM("RSA PRIVATE KEY", *der) : std::string();
}

// The four files as ensureCA leaves them.
inline void writeCAFiles(const std::filesystem::path& dir, const trust::LocalCA& ca) {
  spit(dir / trust::kCACertFile, trust::encodePEM("CERTIFICATE", ca.der));
  spit(dir / trust::kCADerFile, ca.der);
  spit(dir / trust::kIssuingCertFile, trust::encodePEM("CERTIFICATE", ca.issuing.der));
  spit(dir / trust::kIssuingKeyFile, keyPem(ca.issuing.key.get()));
}

// A root with its key, as agents kept them before the issuing CA.
struct RootWithKey {
  trust::SignedCert root;
  trust::ossl::Pkey key;
};

inline RootWithKey quickRootWithKey(std::chrono::sys_seconds now = nowSeconds()) {
  trust::ossl::Pkey key{EVP_RSA_gen(2048)};
  auto root = trust::makeRootCert(now, key.get());
  if (!root) {
    ADD_FAILURE() << root.error().text;
    return {};
  }
  return {std::move(*root), std::move(key)};
}

// The three files that those agents left: the root's ".crt", ".cer" and ".key".
inline void writeRootWithKey(const std::filesystem::path& dir, const RootWithKey& r) {
  spit(dir / trust::kCACertFile, trust::encodePEM("CERTIFICATE", r.root.der));
  spit(dir / trust::kCADerFile, r.root.der);
  spit(dir / trust::kCAKeyFile, keyPem(r.key.get()));
}

} // namespace zuvo::testing
