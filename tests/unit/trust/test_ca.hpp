// A local CA for tests that need one but do not examine how it was made. ctest runs every test in
// a process of its own, so a CA shared across a suite would still cost one RSA 3072 key per test;
// the agent's own makeCA around a 2048-bit key takes a fraction of that.
#pragma once

#include "trust/ca.hpp"
#include "trust/pem.hpp"
#include "unit/trust/cert_inspect.hpp"
#include "unit/trust/test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zuvo::testing {

inline trust::LocalCA quickCA(std::chrono::sys_seconds now = nowSeconds()) {
  ossl::Pkey key{EVP_RSA_gen(2048)};
  auto ca = trust::makeCA(now, std::move(key));
  if (!ca) {
    ADD_FAILURE() << ca.error().text;
    return {};
  }
  return std::move(*ca);
}

// The three files as ensureCA leaves them.
inline void writeCAFiles(const std::filesystem::path& dir, const trust::LocalCA& ca) {
  auto keyDer = ossl::rsaPrivateKeyDer(ca.key.get());
  ASSERT_TRUE(keyDer) << keyDer.error().text;
  ASSERT_TRUE(trust::writePEM(dir / trust::kCACertFile, "CERTIFICATE", ca.der, 0644));
  ASSERT_TRUE(trust::writePEM(dir / trust::kCAKeyFile, "RSA PRIVATE KEY", *keyDer, 0600));
  spit(dir / trust::kCADerFile, ca.der);
}

} // namespace zuvo::testing
