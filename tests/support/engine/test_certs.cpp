/*
 * Builds a two-level chain for TLS tests: a self-signed CA and a server certificate signed by it,
 * each with its own P-256 key. The constructor passes a failure along as an empty handle and
 * reports it once at the end. The OpenSSL objects are freed when the constructor returns, so only
 * the PEM files remain, until the destructor removes their folder.
 */
#include "support/engine/test_certs.hpp"

#include "base/owned.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <random>

namespace zuvo::test {

namespace {

using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;
using Ext = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Bio = Owned<BIO, BIO_free_all>;

Pkey newKey() {
  return Pkey{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
}

bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ext ext{X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)};
  // X509_add_ext stores a copy, so ext still frees its own object.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Cert newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca,
             long serial) {
  Cert cert{X509_new()};
  if (!cert)
    return nullptr;
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Without an issuer the certificate names itself as issuer, and the caller must then pass its
  // own key as issuerKey.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  const bool ok = ca ? addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                           addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")
                     : addExt(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
                           addExt(cert.get(), signer, NID_subject_alt_name,
                                  "IP:127.0.0.1,IP:::1,DNS:localhost") &&
                           addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; changing one afterwards would invalidate it.
  if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0)
    return nullptr;
  return cert;
}

// Writes whichever of a, b and key are not null, in that order. server.pem relies on it: the
// server's own certificate must come before the CA's in a chain file.
bool writePem(const std::filesystem::path& p, X509* a, X509* b, EVP_PKEY* key) {
  Bio f{BIO_new_file(p.string().c_str(), "wb")};
  if (!f)
    return false;
  bool ok = true;
  if (a)
    ok = ok && PEM_write_bio_X509(f.get(), a) == 1;
  if (b)
    ok = ok && PEM_write_bio_X509(f.get(), b) == 1;
  if (key)
    ok = ok && PEM_write_bio_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return ok;
}

} // namespace

std::filesystem::path makeTempDir(const std::string& prefix) {
  std::random_device rd;
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
    // False means the folder already exists, so another number is tried; other errors throw and
    // end the loop.
    if (std::filesystem::create_directory(p))
      return p;
  }
}

TestCerts::TestCerts() : dir_(makeTempDir("zuvo-certs-")) {
  Pkey caKey = newKey();
  Pkey serverKey = newKey();
  Cert ca = caKey ? newCert(caKey.get(), "Zuvo Test CA", nullptr, caKey.get(), true, 1) : nullptr;
  Cert server = ca && serverKey
                    ? newCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false, 2)
                    : nullptr;
  // server is set only when both keys and the CA were made, so this one test covers all the
  // earlier steps.
  if (!server || !writePem(dir_ / "ca.pem", ca.get(), nullptr, nullptr) ||
      !writePem(dir_ / "server.pem", server.get(), ca.get(), nullptr) ||
      !writePem(dir_ / "server.key", nullptr, nullptr, serverKey.get()))
    ADD_FAILURE() << "could not make the test certificates";
}

TestCerts::~TestCerts() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

} // namespace zuvo::test
