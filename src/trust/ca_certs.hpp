// The local CA's two certificates: the root that the phone and the PC trust, and the issuing CA
// under it that signs the server certificates. Both carry the LAN name constraints.
#pragma once

#include "base/result.hpp"
#include "trust/ossl.hpp"

#include <chrono>
#include <string>

namespace zuvo::trust {

struct SignedCert {
  ossl::Cert cert; // parsed back from `der`, as a later start sees it
  std::string der;
};

// The root: O "Tolvareth", CN "Zuvo by Tolvareth Local CA", valid from an hour before `now` for
// ten calendar years, self-signed with `rootKey`; critical key usage (digitalSignature,
// keyCertSign, cRLSign), critical basic constraints (cA, pathLenConstraint 1), the critical LAN
// name constraints and its subject key identifier.
Result<SignedCert> makeRootCert(std::chrono::sys_seconds now, EVP_PKEY* rootKey);

// The issuing CA for `key`: O "Tolvareth", CN "Zuvo by Tolvareth Issuing CA", valid from an hour
// before `now` until the root's own end, signed by the root's key; critical key usage
// (digitalSignature, keyCertSign, cRLSign), critical basic constraints (cA, pathLenConstraint 0),
// the critical LAN name constraints, its subject key identifier and the root's as its authority
// key identifier. Fails when `rootKey` is not the key of `root`.
Result<SignedCert> makeIssuingCert(X509* root, EVP_PKEY* rootKey, std::chrono::sys_seconds now,
                                   EVP_PKEY* key);

} // namespace zuvo::trust
