// The steps shared by the local CA and the server certificate: keys, serials, validity,
// extensions in DER and the signature.
#pragma once

#include "base/result.hpp"
#include "trust/ossl.hpp"

#include <chrono>
#include <string>

namespace zuvo::trust {

// RSA with two primes and public exponent 65537.
Result<ossl::Pkey> generateRsaKey(int bits);
// Uniform over 0 .. 2^128 - 1, from OpenSSL's generator (seeded by the system's random source).
Result<ossl::Integer> randomSerial();
// A version 3 certificate with the serial, the validity and the subject key set.
Result<ossl::Cert> newCertificate(ASN1_INTEGER* serial, std::chrono::sys_seconds notBefore,
                                  std::chrono::sys_seconds notAfter, EVP_PKEY* subjectKey);
// Appends one extension; `value` is the extension's OpenSSL structure (ASN1_BIT_STRING for key
// usage, BASIC_CONSTRAINTS, GENERAL_NAMES, ...). Nothing is added that was not asked for.
Result<void> addExtension(X509* cert, int nid, bool critical, void* value);
// SHA-1 of the subjectPublicKey BIT STRING's bits (RFC 5280 4.2.1.2, method 1).
Result<std::string> subjectKeyId(X509* cert);
// sha256WithRSAEncryption (PKCS #1 v1.5) with the issuer's key.
Result<void> signSha256(X509* cert, EVP_PKEY* issuerKey);

} // namespace zuvo::trust
