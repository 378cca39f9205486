#include "trust/server_cert.hpp"

#include "platform/platform.hpp"
#include "trust/cert_time.hpp"
#include "trust/pem.hpp"
#include "trust/x509_build.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <vector>

namespace zuvo::trust {
namespace {

constexpr int kKeyBits = 2048;
constexpr int kValidYears = 1;
constexpr std::string_view kCommonName = "Zuvo by Tolvareth";

using BitString = Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using KeyUsages = Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using KeyId = Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free>;
using Names = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using GeneralName = Owned<GENERAL_NAME, GENERAL_NAME_free>;

// Key usage bits, numbered as in RFC 5280 4.2.1.3.
constexpr int kDigitalSignature = 0;
constexpr int kKeyEncipherment = 2;

Result<void> appendName(GENERAL_NAMES* names, int type, const std::string& value) {
  GeneralName name{a2i_GENERAL_NAME(nullptr, nullptr, nullptr, type, value.c_str(), 0)};
  if (!name)
    return ossl::failWith("subject alternative name " + value);
  // Addresses go in their 4-octet form; IPv6 text would give 16.
  if (type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) != 4)
    return fail("subject alternative name " + value + ": not an IPv4 address");
  if (sk_GENERAL_NAME_push(names, name.get()) == 0)
    return ossl::failWith("subject alternative name");
  name.release(); // the stack owns it now
  return {};
}

// The addresses the certificate names, in their order: the LAN address, 127.0.0.1, then the
// other usable addresses, each once.
std::vector<std::string> certifiedIPs(std::string_view ip, std::span<const std::string> otherIPs) {
  std::vector<std::string> out{std::string(ip), "127.0.0.1"};
  for (const auto& other : otherIPs)
    if (std::find(out.begin(), out.end(), other) == out.end())
      out.push_back(other);
  return out;
}

// "localhost" and the addresses: the names the phone, the PC's browser and local tools reach the
// app server by.
Result<Names> altNames(const std::vector<std::string>& ips) {
  Names names{sk_GENERAL_NAME_new_null()};
  if (!names)
    return ossl::failWith("subject alternative name");
  if (auto r = appendName(names.get(), GEN_DNS, "localhost"); !r)
    return std::unexpected(r.error());
  for (const auto& ip : ips)
    if (auto r = appendName(names.get(), GEN_IPADD, ip); !r)
      return std::unexpected(r.error());
  return names;
}

// The certificate's iPAddress names as raw octets, in no particular order.
std::set<std::string> namedIPs(X509* cert) {
  std::set<std::string> out;
  Names names{
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))};
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names.get(), i);
    if (n->type == GEN_IPADD)
      out.emplace(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.iPAddress)),
                  static_cast<std::size_t>(ASN1_STRING_length(n->d.iPAddress)));
  }
  return out;
}

// The same for dotted addresses; an address that is not one gives an entry no certificate holds.
std::set<std::string> octetsOf(const std::vector<std::string>& ips) {
  std::set<std::string> out;
  for (const auto& ip : ips) {
    Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> octets{a2i_IPADDRESS(ip.c_str())};
    out.emplace(
        octets ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets.get())),
                             static_cast<std::size_t>(ASN1_STRING_length(octets.get())))
               : "not an address: " + ip);
  }
  return out;
}

Result<void> addServerExtensions(X509* cert, X509* caCert, GENERAL_NAMES* names) {
  BitString usage{ASN1_BIT_STRING_new()};
  KeyUsages extUsage{sk_ASN1_OBJECT_new_null()};
  if (!usage || !extUsage)
    return ossl::failWith("certificate extensions");

  for (int bit : {kDigitalSignature, kKeyEncipherment})
    if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1)
      return ossl::failWith("key usage");
  if (sk_ASN1_OBJECT_push(extUsage.get(), OBJ_nid2obj(NID_server_auth)) == 0)
    return ossl::failWith("extended key usage");

  if (auto r = addExtension(cert, NID_key_usage, true, usage.get()); !r)
    return r;
  if (auto r = addExtension(cert, NID_ext_key_usage, false, extUsage.get()); !r)
    return r;
  // The authority key identifier repeats the CA's subject key identifier. A CA certificate
  // without one (not one of ours) leaves it out rather than inventing a value.
  if (const ASN1_OCTET_STRING* caKeyId = X509_get0_subject_key_id(caCert); caKeyId != nullptr) {
    KeyId akid{AUTHORITY_KEYID_new()};
    if (!akid || (akid->keyid = ASN1_OCTET_STRING_dup(caKeyId)) == nullptr)
      return ossl::failWith("authority key identifier");
    if (auto r = addExtension(cert, NID_authority_key_identifier, false, akid.get()); !r)
      return r;
  }
  return addExtension(cert, NID_subject_alt_name, false, names);
}

// Whether a pair from an earlier start can serve on: the file holds the certificate followed by
// the current issuing CA and nothing more, the certificate parses, its key is the certificate's,
// the issuing CA issued and signed it, it is valid now and for kServerCertMinRemaining more, and
// it names exactly the addresses the PC has now. An address it lacks would fail a phone that
// comes in there; one the PC no longer has may belong to another machine by now.
bool stillGood(const std::vector<PemBlock>& chain, const std::string& keyDer, const IssuingCA& ca,
               std::chrono::sys_seconds now, const std::vector<std::string>& ips) {
  if (chain.size() != 2 || chain[0].label != "CERTIFICATE" || chain[1].label != "CERTIFICATE" ||
      chain[1].bytes != ca.der)
    return false;
  auto cert = ossl::parseCertDer(chain[0].bytes);
  if (!cert) {
    ERR_clear_error();
    return false;
  }
  auto key = ossl::parseRsaPrivateKeyDer(keyDer);
  if (!key) {
    ERR_clear_error();
    return false;
  }
  std::time_t nowT = static_cast<std::time_t>(now.time_since_epoch().count());
  std::time_t untilT =
      static_cast<std::time_t>((now + kServerCertMinRemaining).time_since_epoch().count());
  EVP_PKEY* caPub = X509_get0_pubkey(ca.cert.get());
  const bool good =
      X509_check_private_key(cert->get(), key->get()) == 1 &&
      X509_NAME_cmp(X509_get_issuer_name(cert->get()), X509_get_subject_name(ca.cert.get())) == 0 &&
      caPub != nullptr && X509_verify(cert->get(), caPub) == 1 &&
      X509_cmp_time(X509_get0_notBefore(cert->get()), &nowT) == -1 &&
      X509_cmp_time(X509_get0_notAfter(cert->get()), &untilT) == 1 &&
      namedIPs(cert->get()) == octetsOf(ips);
  ERR_clear_error(); // the failed checks above leave their reasons queued
  return good;
}

} // namespace

std::string serverFileName(std::string_view ip, std::string_view extension) {
  std::string address(ip);
  std::replace(address.begin(), address.end(), '.', '-');
  return "server-" + address + std::string(extension);
}

Result<ServerPair> issueServerCert(const IssuingCA& ca, std::string_view ip,
                                   std::chrono::sys_seconds now,
                                   std::span<const std::string> otherIPs) {
  if (!ca.cert || !ca.key)
    return fail("sign server certificate: no issuing CA");
  if (X509_check_private_key(ca.cert.get(), ca.key.get()) != 1)
    return ossl::failWith(
        "sign server certificate: the issuing CA key does not belong to its certificate");
  auto names = altNames(certifiedIPs(ip, otherIPs));
  if (!names)
    return std::unexpected(names.error());

  auto key = generateRsaKey(kKeyBits);
  if (!key)
    return std::unexpected(key.error());
  auto serial = randomSerial();
  if (!serial)
    return std::unexpected(serial.error());
  auto cert = newCertificate(serial->get(), now - std::chrono::hours{1},
                             addCalendarYears(now, kValidYears), key->get());
  if (!cert)
    return std::unexpected(cert.error());

  ossl::Name subject{X509_NAME_new()};
  if (!subject ||
      X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(kCommonName.data()),
                                 static_cast<int>(kCommonName.size()), -1, 0) != 1 ||
      X509_set_subject_name(cert->get(), subject.get()) != 1 ||
      X509_set_issuer_name(cert->get(), X509_get_subject_name(ca.cert.get())) != 1)
    return ossl::failWith("certificate name");

  if (auto r = addServerExtensions(cert->get(), ca.cert.get(), names->get()); !r)
    return std::unexpected(r.error());
  if (auto r = signSha256(cert->get(), ca.key.get()); !r)
    return std::unexpected(r.error());

  auto certDer = ossl::certDer(cert->get());
  if (!certDer)
    return std::unexpected(certDer.error());
  auto keyDer = ossl::rsaPrivateKeyDer(key->get());
  if (!keyDer)
    return std::unexpected(keyDer.error());
  return ServerPair{std::move(*certDer), std::move(*keyDer)};
}

Result<ServerCertPaths> ensureServerCert(const std::filesystem::path& dataDir, std::string_view ip,
                                         const IssuingCA& ca,
                                         std::span<const std::string> otherIPs) {
  const auto certPath = dataDir / serverFileName(ip, ".crt");
  const auto keyPath = dataDir / serverFileName(ip, ".key");
  ServerCertPaths paths{platform::pathToUtf8(certPath), platform::pathToUtf8(keyPath)};

  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string keyDer = readPEM(keyPath, "RSA PRIVATE KEY");
  const bool good = stillGood(readAllPEM(certPath), keyDer, ca, now, certifiedIPs(ip, otherIPs));
  ossl::wipe(keyDer);
  if (good)
    return paths;

  auto pair = issueServerCert(ca, ip, now, otherIPs);
  if (!pair)
    return std::unexpected(pair.error());
  // The key first, as for the CA: a start that ends between the two writes leaves a key that
  // does not belong to the certificate on disk, which the next start finds unfit and replaces.
  std::string keyPem = encodePEM("RSA PRIVATE KEY", pair->keyDer);
  ossl::wipe(pair->keyDer);
  auto keyWritten = platform::writeOwnerOnlyFile(keyPath, keyPem);
  ossl::wipe(keyPem);
  if (!keyWritten)
    return std::unexpected(keyWritten.error());
  const std::string chain =
      encodePEM("CERTIFICATE", pair->certDer) + encodePEM("CERTIFICATE", ca.der);
  if (auto r = platform::writeWholeFile(certPath, chain, 0644); !r)
    return std::unexpected(r.error());
  return paths;
}

} // namespace zuvo::trust
