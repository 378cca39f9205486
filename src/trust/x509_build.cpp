/*
 * Builds X.509 certificates through OpenSSL in steps that a caller puts together. newCertificate
 * starts one without subject or issuer names, addExtension appends to it, and subjectKeyId needs
 * the public key to be set already. signSha256 comes last, because the signature covers all the
 * other contents. A failed OpenSSL call comes back as an error Result.
 */
#include "trust/x509_build.hpp"

#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <ctime>

namespace zuvo::trust {
namespace {

using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

Result<void> setTime(ASN1_TIME* field, std::chrono::sys_seconds t) {
  // ASN1_TIME_set picks UTCTime up to 2049 and GeneralizedTime after, as RFC 5280 asks.
  if (ASN1_TIME_set(field, static_cast<std::time_t>(t.time_since_epoch().count())) == nullptr)
    return ossl::failWith("certificate validity");
  return {};
}

} // namespace

Result<ossl::Pkey> generateRsaKey(int bits) {
  PkeyCtx ctx{EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)};
  ossl::Bignum e{BN_new()};
  EVP_PKEY* raw = nullptr;
  // The context does not take ownership of `e`, so it is still freed here; `raw` gets an owner
  // only after the whole chain succeeds.
  if (!ctx || !e || BN_set_word(e.get(), RSA_F4) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 ||
      EVP_PKEY_generate(ctx.get(), &raw) != 1)
    return ossl::failWith("generate RSA key");
  return ossl::Pkey{raw};
}

Result<ossl::Integer> randomSerial() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return ossl::failWith("serial number");
  // The bytes are read as an unsigned big-endian number. With the top bit set, DER puts a zero
  // octet in front, giving 17 octets, within the 20 that RFC 5280 allows.
  ossl::Bignum bn{BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)};
  ossl::Integer serial{bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr};
  if (!serial)
    return ossl::failWith("serial number");
  return serial;
}

Result<ossl::Cert> newCertificate(ASN1_INTEGER* serial, std::chrono::sys_seconds notBefore,
                                  std::chrono::sys_seconds notAfter, EVP_PKEY* subjectKey) {
  ossl::Cert cert{X509_new()};
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      X509_set_serialNumber(cert.get(), serial) != 1 ||
      X509_set_pubkey(cert.get(), subjectKey) != 1)
    return ossl::failWith("create certificate");
  if (auto r = setTime(X509_getm_notBefore(cert.get()), notBefore); !r)
    return std::unexpected(r.error());
  if (auto r = setTime(X509_getm_notAfter(cert.get()), notAfter); !r)
    return std::unexpected(r.error());
  return cert;
}

Result<void> addExtension(X509* cert, int nid, bool critical, void* value) {
  ossl::Ext ext{X509V3_EXT_i2d(nid, critical ? 1 : 0, value)};
  // X509_add_ext inserts a copy at the end (-1), so `ext` remains ours to free.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
    return ossl::failWith(std::string("certificate extension ") + OBJ_nid2sn(nid));
  return {};
}

Result<std::string> subjectKeyId(X509* cert) {
  const unsigned char* bits = nullptr;
  int len = 0;
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int mdLen = 0;
  // `bits` points into the certificate's own key structure and must not be freed.
  if (pub == nullptr || X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub) != 1 ||
      EVP_Digest(bits, static_cast<std::size_t>(len), md.data(), &mdLen, EVP_sha1(), nullptr) != 1)
    return ossl::failWith("subject key identifier");
  // The result is the 20 raw digest bytes, not hex; the explicit length keeps any zero bytes among
  // them.
  return std::string(reinterpret_cast<const char*>(md.data()), mdLen);
}

Result<void> signSha256(X509* cert, EVP_PKEY* issuerKey) {
  // X509_sign returns the signature's length, 256 for a 2048-bit RSA key, and 0 on failure, so
  // comparing with 1 would be wrong.
  if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0)
    return ossl::failWith("sign certificate");
  return {};
}

} // namespace zuvo::trust
