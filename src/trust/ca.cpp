#include "trust/ca.hpp"

#include "platform/platform.hpp"
#include "trust/ca_certs.hpp"
#include "trust/pem.hpp"
#include "trust/x509_build.hpp"

#include <openssl/err.h>

#include <array>

namespace zuvo::trust {
namespace {

constexpr int kKeyBits = 3072;
constexpr std::string_view kKeyLabel = "RSA PRIVATE KEY";
constexpr std::string_view kCertLabel = "CERTIFICATE";

std::chrono::sys_seconds now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// A private key file's PKCS #1 key, or null; every copy of its bytes is wiped once it is parsed.
ossl::Pkey readKey(const std::filesystem::path& path) {
  std::string der = readPEM(path, kKeyLabel);
  auto key = ossl::parseRsaPrivateKeyDer(der);
  ossl::wipe(der);
  return key ? std::move(*key) : nullptr;
}

// The root certificate when it parses and is a CA (basic constraints with cA set).
std::optional<SignedCert> readRoot(const std::filesystem::path& path) {
  std::string der = readPEM(path, kCertLabel);
  auto cert = ossl::parseCertDer(der);
  ERR_clear_error();
  if (!cert || X509_check_ca(cert->get()) != 1)
    return std::nullopt;
  return SignedCert{std::move(*cert), std::move(der)};
}

// The issuing CA on disk when it is a CA that the root signed and its key belongs to it.
std::optional<IssuingCA> readIssuing(const std::filesystem::path& dataDir, X509* root) {
  std::string der = readPEM(dataDir / kIssuingCertFile, kCertLabel);
  auto cert = ossl::parseCertDer(der);
  if (!cert) {
    ERR_clear_error();
    return std::nullopt;
  }
  auto key = readKey(dataDir / kIssuingKeyFile);
  EVP_PKEY* rootPub = X509_get0_pubkey(root);
  const bool usable =
      key && X509_check_ca(cert->get()) == 1 &&
      X509_NAME_cmp(X509_get_issuer_name(cert->get()), X509_get_subject_name(root)) == 0 &&
      rootPub != nullptr && X509_verify(cert->get(), rootPub) == 1 &&
      X509_check_private_key(cert->get(), key.get()) == 1;
  ERR_clear_error(); // the failed checks leave their reasons queued
  if (!usable)
    return std::nullopt;
  return IssuingCA{std::move(*cert), std::move(key), std::move(der)};
}

// Key first, so that no issuing certificate is ever on disk without its key: a start that ends
// between the two writes leaves a key that no certificate there matches, which the next start
// finds unusable.
Result<void> writeIssuing(const std::filesystem::path& dataDir, const IssuingCA& issuing) {
  auto keyDer = ossl::rsaPrivateKeyDer(issuing.key.get());
  if (!keyDer)
    return std::unexpected(keyDer.error());
  std::string pem = encodePEM(kKeyLabel, *keyDer);
  ossl::wipe(*keyDer);
  auto written = platform::writeOwnerOnlyFile(dataDir / kIssuingKeyFile, pem);
  ossl::wipe(pem);
  if (!written)
    return written;
  return writePEM(dataDir / kIssuingCertFile, kCertLabel, issuing.der, 0644);
}

Result<IssuingCA> makeIssuing(X509* root, EVP_PKEY* rootKey, std::chrono::sys_seconds at,
                              ossl::Pkey key) {
  auto cert = makeIssuingCert(root, rootKey, at, key.get());
  if (!cert)
    return std::unexpected(cert.error());
  return IssuingCA{std::move(cert->cert), std::move(key), std::move(cert->der)};
}

bool anyExists(const std::filesystem::path& dataDir) {
  constexpr std::array kFiles = {kCACertFile, kCADerFile, kCAKeyFile, kIssuingCertFile,
                                 kIssuingKeyFile};
  for (std::string_view name : kFiles)
    if (platform::statNoFollow(dataDir / name))
      return true;
  return false;
}

} // namespace

Result<LocalCA> makeCA(std::chrono::sys_seconds at) {
  auto rootKey = generateRsaKey(kKeyBits);
  if (!rootKey)
    return std::unexpected(rootKey.error());
  auto issuingKey = generateRsaKey(kKeyBits);
  if (!issuingKey)
    return std::unexpected(issuingKey.error());
  return makeCA(at, std::move(*rootKey), std::move(*issuingKey));
}

// The root key is never encoded and leaves with this call: freeing it clears its numbers.
Result<LocalCA> makeCA(std::chrono::sys_seconds at, ossl::Pkey rootKey, ossl::Pkey issuingKey) {
  if (!rootKey || !issuingKey)
    return fail("make local CA: no key");
  auto root = makeRootCert(at, rootKey.get());
  if (!root)
    return std::unexpected(root.error());
  auto issuing = makeIssuing(root->cert.get(), rootKey.get(), at, std::move(issuingKey));
  if (!issuing)
    return std::unexpected(issuing.error());
  return LocalCA{std::move(root->cert), std::move(root->der), std::move(*issuing)};
}

Result<EnsuredCA> ensureCA(const std::filesystem::path& dataDir) {
  const auto crtPath = dataDir / kCACertFile;
  const auto rootKeyPath = dataDir / kCAKeyFile;

  EnsuredCA out;
  auto root = readRoot(crtPath);
  std::optional<IssuingCA> issuing;
  if (root)
    issuing = readIssuing(dataDir, root->cert.get());

  if (root && issuing) {
    out.ca = LocalCA{std::move(root->cert), std::move(root->der), std::move(*issuing)};
  } else if (ossl::Pkey rootKey = root ? readKey(rootKeyPath) : nullptr;
             rootKey && X509_check_private_key(root->cert.get(), rootKey.get()) == 1) {
    // The data folder of an earlier agent: the root stays, and its key signs an issuing CA once
    // more before it goes.
    auto issuingKey = generateRsaKey(kKeyBits);
    if (!issuingKey)
      return std::unexpected(issuingKey.error());
    auto made = makeIssuing(root->cert.get(), rootKey.get(), now(), std::move(*issuingKey));
    rootKey.reset();
    if (!made)
      return std::unexpected(made.error());
    if (auto r = writeIssuing(dataDir, *made); !r)
      return std::unexpected(r.error());
    out.ca = LocalCA{std::move(root->cert), std::move(root->der), std::move(*made)};
  } else {
    ERR_clear_error(); // a key of another pair leaves its reason queued
    out.replaced = anyExists(dataDir);
    auto made = makeCA(now());
    if (!made)
      return std::unexpected(made.error());
    if (auto r = writePEM(crtPath, kCertLabel, made->der, 0644); !r)
      return std::unexpected(r.error());
    if (auto r = writeIssuing(dataDir, made->issuing); !r)
      return std::unexpected(r.error());
    out.ca = std::move(*made);
  }

  // Whatever root key is still on disk goes now: once the issuing CA exists it has no use, and
  // anyone who copies it could sign for the root.
  if (platform::statNoFollow(rootKeyPath)) {
    if (auto wiped = platform::wipeAndRemove(rootKeyPath); !wiped)
      out.rootKeyLeft = wiped.error();
    else
      out.rootKeyRetired = !out.replaced;
  }
  (void)platform::writeWholeFile(dataDir / kCADerFile, out.ca.der,
                                 0644); // best effort: only the trust step reads it
  return out;
}

} // namespace zuvo::trust
