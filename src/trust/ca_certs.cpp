#include "trust/ca_certs.hpp"

#include "trust/cert_time.hpp"
#include "trust/lan_constraints.hpp"
#include "trust/x509_build.hpp"

#include <openssl/err.h>

#include <string_view>

namespace zuvo::trust {
namespace {

constexpr int kRootValidYears = 10;
constexpr std::string_view kOrganization = "Tolvareth";
constexpr std::string_view kRootName = "Zuvo by Tolvareth Local CA";
constexpr std::string_view kIssuingName = "Zuvo by Tolvareth Issuing CA";

using BitString = Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using BasicConstraints = Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using OctetString = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using KeyId = Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free>;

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

// O "Tolvareth", then the common name.
Result<ossl::Name> caName(std::string_view commonName) {
  ossl::Name name{X509_NAME_new()};
  if (!name)
    return ossl::failWith("certificate name");
  if (auto r = addEntry(name.get(), NID_organizationName, kOrganization); !r)
    return std::unexpected(r.error());
  if (auto r = addEntry(name.get(), NID_commonName, commonName); !r)
    return std::unexpected(r.error());
  return name;
}

// Key usage, basic constraints, the name constraints and the subject key identifier, in that
// order, as both CA certificates have them.
Result<void> addCAExtensions(X509* cert, long pathLen) {
  BitString usage{ASN1_BIT_STRING_new()};
  BasicConstraints constraints{BASIC_CONSTRAINTS_new()};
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
  if (constraints->pathlen == nullptr || ASN1_INTEGER_set(constraints->pathlen, pathLen) != 1)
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
  if (auto r = addLanNameConstraints(cert); !r)
    return r;
  return addExtension(cert, NID_subject_key_identifier, false, keyId.get());
}

// Signs, and gives the certificate as its DER and as that DER parsed back.
Result<SignedCert> signAndParse(X509* cert, EVP_PKEY* signer) {
  if (auto r = signSha256(cert, signer); !r)
    return std::unexpected(r.error());
  auto der = ossl::certDer(cert);
  if (!der)
    return std::unexpected(der.error());
  auto parsed = ossl::parseCertDer(*der);
  if (!parsed)
    return std::unexpected(parsed.error());
  return SignedCert{std::move(*parsed), std::move(*der)};
}

} // namespace

Result<SignedCert> makeRootCert(std::chrono::sys_seconds now, EVP_PKEY* rootKey) {
  if (rootKey == nullptr)
    return fail("make local CA: no key");
  auto serial = randomSerial();
  if (!serial)
    return std::unexpected(serial.error());
  auto cert = newCertificate(serial->get(), now - std::chrono::hours{1},
                             addCalendarYears(now, kRootValidYears), rootKey);
  if (!cert)
    return std::unexpected(cert.error());
  auto name = caName(kRootName);
  if (!name)
    return std::unexpected(name.error());
  if (X509_set_subject_name(cert->get(), name->get()) != 1 ||
      X509_set_issuer_name(cert->get(), name->get()) != 1)
    return ossl::failWith("certificate name");
  // A path of root, issuing CA, server certificate has one CA below the root.
  if (auto r = addCAExtensions(cert->get(), 1); !r)
    return std::unexpected(r.error());
  return signAndParse(cert->get(), rootKey);
}

Result<SignedCert> makeIssuingCert(X509* root, EVP_PKEY* rootKey, std::chrono::sys_seconds now,
                                   EVP_PKEY* key) {
  if (root == nullptr || rootKey == nullptr || key == nullptr)
    return fail("make issuing CA: no root or no key");
  if (X509_check_private_key(root, rootKey) != 1)
    return ossl::failWith("make issuing CA: the root key does not belong to the root certificate");
  auto serial = randomSerial();
  if (!serial)
    return std::unexpected(serial.error());
  auto cert = newCertificate(serial->get(), now - std::chrono::hours{1},
                             now /* replaced by the root's end below */, key);
  if (!cert)
    return std::unexpected(cert.error());
  // It lapses with the root, which would end every path through it anyway.
  if (X509_set1_notAfter(cert->get(), X509_get0_notAfter(root)) != 1)
    return ossl::failWith("certificate validity");
  auto name = caName(kIssuingName);
  if (!name)
    return std::unexpected(name.error());
  if (X509_set_subject_name(cert->get(), name->get()) != 1 ||
      X509_set_issuer_name(cert->get(), X509_get_subject_name(root)) != 1)
    return ossl::failWith("certificate name");
  // Server certificates only, never another CA below it.
  if (auto r = addCAExtensions(cert->get(), 0); !r)
    return std::unexpected(r.error());
  // A root without a subject key identifier (not one of ours) leaves it out rather than
  // inventing one.
  if (const ASN1_OCTET_STRING* rootKeyId = X509_get0_subject_key_id(root); rootKeyId != nullptr) {
    KeyId akid{AUTHORITY_KEYID_new()};
    if (!akid || (akid->keyid = ASN1_OCTET_STRING_dup(rootKeyId)) == nullptr)
      return ossl::failWith("authority key identifier");
    if (auto r = addExtension(cert->get(), NID_authority_key_identifier, false, akid.get()); !r)
      return std::unexpected(r.error());
  }
  return signAndParse(cert->get(), rootKey);
}

} // namespace zuvo::trust
