#include "trust/ca.hpp"

#include "platform/platform.hpp"
#include "trust/cert_time.hpp"
#include "trust/pem.hpp"
#include "trust/x509_build.hpp"

#include <openssl/err.h>

#include <optional>

namespace zuvo::trust {
namespace {

constexpr int kKeyBits = 3072;
constexpr int kValidYears = 10;
constexpr std::string_view kOrganization = "Tolvareth";
constexpr std::string_view kCommonName = "Zuvo by Tolvareth Local CA";

using BitString = Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using Constraints = Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using OctetString = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

// Key usage bits, numbered as in RFC 5280 4.2.1.3.
constexpr int kDigitalSignature = 0;
constexpr int kKeyCertSign = 5;
constexpr int kCRLSign = 6;

Result<void> addEntry(X509_NAME* name, int nid, std::string_view value) {
  if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1)
    return ossl::failWith("certificate name");
  return {};
}

Result<void> addCAExtensions(X509* cert) {
  BitString usage{ASN1_BIT_STRING_new()};
  Constraints constraints{BASIC_CONSTRAINTS_new()};
  OctetString keyId{ASN1_OCTET_STRING_new()};
  if (!usage || !constraints || !keyId)
    return ossl::failWith("certificate extensions");
  for (int bit : {kDigitalSignature, kKeyCertSign, kCRLSign})
    if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1)
      return ossl::failWith("key usage");

  // OpenSSL writes the boolean's byte as it stands, and DER allows only FF for TRUE: with 1 the
  // certificate parses in lenient readers but Chromium refuses it as an issuer.
  constraints->ca = 0xFF;
  constraints->pathlen = ASN1_INTEGER_new();
  if (constraints->pathlen == nullptr || ASN1_INTEGER_set(constraints->pathlen, 1) != 1)
    return ossl::failWith("basic constraints");

  auto ski = subjectKeyId(cert);
  if (!ski)
    return std::unexpected(ski.error());
  if (ASN1_OCTET_STRING_set(keyId.get(), reinterpret_cast<const unsigned char*>(ski->data()),
                            static_cast<int>(ski->size())) != 1)
    return ossl::failWith("subject key identifier");

  if (auto r = addExtension(cert, NID_key_usage, true, usage.get()); !r)
    return r;
  if (auto r = addExtension(cert, NID_basic_constraints, true, constraints.get()); !r)
    return r;
  return addExtension(cert, NID_subject_key_identifier, false, keyId.get());
}

struct LoadedCA {
  std::optional<LocalCA> ca; // when both files parse and belong together
  bool mismatched = false;   // both parse, but the key is not the certificate's
};

// The CA on disk, when both files hold a block with the right label, both parse and the key
// belongs to the certificate. Whether the certificate is a CA, or its dates, is not looked at.
LoadedCA loadCA(const std::filesystem::path& crtPath, const std::filesystem::path& keyPath) {
  std::string certBytes = readPEM(crtPath, "CERTIFICATE");
  const std::string keyBytes = readPEM(keyPath, "RSA PRIVATE KEY");
  if (certBytes.empty() || keyBytes.empty())
    return {};
  auto cert = ossl::parseCertDer(certBytes);
  if (!cert)
    return {};
  auto key = ossl::parseRsaPrivateKeyDer(keyBytes);
  if (!key)
    return {};
  if (X509_check_private_key(cert->get(), key->get()) != 1) {
    ERR_clear_error(); // the failed check leaves its reason queued
    return {.ca = std::nullopt, .mismatched = true};
  }
  return {.ca = LocalCA{std::move(*cert), std::move(*key), std::move(certBytes)},
          .mismatched = false};
}

} // namespace

Result<LocalCA> makeCA(std::chrono::sys_seconds now) {
  auto key = generateRsaKey(kKeyBits);
  if (!key)
    return std::unexpected(key.error());
  return makeCA(now, std::move(*key));
}

Result<LocalCA> makeCA(std::chrono::sys_seconds now, ossl::Pkey key) {
  if (!key)
    return fail("make local CA: no key");
  auto serial = randomSerial();
  if (!serial)
    return std::unexpected(serial.error());
  auto cert = newCertificate(serial->get(), now - std::chrono::hours{1},
                             addCalendarYears(now, kValidYears), key.get());
  if (!cert)
    return std::unexpected(cert.error());

  ossl::Name name{X509_NAME_new()};
  if (!name)
    return ossl::failWith("certificate name");
  if (auto r = addEntry(name.get(), NID_organizationName, kOrganization); !r)
    return std::unexpected(r.error());
  if (auto r = addEntry(name.get(), NID_commonName, kCommonName); !r)
    return std::unexpected(r.error());
  if (X509_set_subject_name(cert->get(), name.get()) != 1 ||
      X509_set_issuer_name(cert->get(), name.get()) != 1)
    return ossl::failWith("certificate name");

  if (auto r = addCAExtensions(cert->get()); !r)
    return std::unexpected(r.error());
  if (auto r = signSha256(cert->get(), key.get()); !r)
    return std::unexpected(r.error());

  // What the CA holds is the certificate parsed back from its DER, as any later start sees it.
  auto der = ossl::certDer(cert->get());
  if (!der)
    return std::unexpected(der.error());
  auto parsed = ossl::parseCertDer(*der);
  if (!parsed)
    return std::unexpected(parsed.error());
  return LocalCA{std::move(*parsed), std::move(key), std::move(*der)};
}

Result<EnsuredCA> ensureCA(const std::filesystem::path& dataDir) {
  const auto crtPath = dataDir / kCACertFile;
  const auto keyPath = dataDir / kCAKeyFile;
  const auto derPath = dataDir / kCADerFile;

  LoadedCA loaded = loadCA(crtPath, keyPath);
  if (loaded.ca) {
    (void)platform::writeWholeFile(derPath, loaded.ca->der,
                                   0644); // best effort: only the trust step reads it
    return EnsuredCA{.ca = std::move(*loaded.ca), .mismatchReplaced = false};
  }

  auto ca = makeCA(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  if (!ca)
    return std::unexpected(ca.error());
  auto keyDer = ossl::rsaPrivateKeyDer(ca->key.get());
  if (!keyDer)
    return std::unexpected(keyDer.error());
  // The key first, so that no certificate is ever on disk without its key: a start that ends
  // between the two writes leaves the new key beside the old certificate, or alone, and the
  // next start replaces both.
  if (auto r = writePEM(keyPath, "RSA PRIVATE KEY", *keyDer, 0600); !r)
    return std::unexpected(r.error());
  if (auto r = writePEM(crtPath, "CERTIFICATE", ca->der, 0644); !r)
    return std::unexpected(r.error());
  (void)platform::writeWholeFile(derPath, ca->der, 0644);
  return EnsuredCA{.ca = std::move(*ca), .mismatchReplaced = loaded.mismatched};
}

} // namespace zuvo::trust
