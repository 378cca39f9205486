/*
 * Tests ensureCA and makeCA, which keep a root certificate and an issuing CA signed by it in a
 * data folder. The tests cover a first start, a later start on good files, damaged files that
 * force a new CA, and a folder that still holds the root's private key. Most lay out a folder,
 * call ensureCA, then compare the returned CA and its flags with the files on disk. The rule
 * behind many of them is that the root's key does not stay on disk once a usable issuing CA does.
 * Certificates are read back through OpenSSL.
 */
#include "trust/ca.hpp"
#include "trust/pem.hpp"
#include "unit/trust/cert_inspect.hpp"
#include "unit/trust/test_ca.hpp"
#include "unit/trust/test_files.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <functional>
#include <memory>
#include <vector>

namespace zuvo::trust {
namespace {

using namespace zuvo::testing;
namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted to be compared with a literal
// list.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The extension's value as it stands in the certificate.
std::vector<unsigned char> extensionDer(X509* cert, int nid) {
  // The -1 starts the search at the first extension. A negative result means the extension is
  // absent, which becomes an empty vector and so fails a comparison with expected bytes.
  const int at = X509_get_ext_by_NID(cert, nid, -1);
  if (at < 0)
    return {};
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, at));
  const unsigned char* bytes = ASN1_STRING_get0_data(value);
  // The pointer leads into the certificate's own memory, so the bytes are copied out.
  return {bytes, bytes + ASN1_STRING_length(value)};
}

// Permitted subtrees only: iPAddress 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 127.0.0.0/8,
// then dNSName "localhost".
const std::vector<unsigned char> kLanConstraintsDer = {
    0x30, 0x3F, 0xA0, 0x3D,                                                       //
    0x30, 0x0A, 0x87, 0x08, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,       //
    0x30, 0x0A, 0x87, 0x08, 0xAC, 0x10, 0x00, 0x00, 0xFF, 0xF0, 0x00, 0x00,       //
    0x30, 0x0A, 0x87, 0x08, 0xC0, 0xA8, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,       //
    0x30, 0x0A, 0x87, 0x08, 0x7F, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,       //
    0x30, 0x0B, 0x82, 0x09, 'l',  'o',  'c',  'a',  'l',  'h',  'o',  's',  't'}; //

// Every private key in the folder's files, PEM blocks of any label that parse as one.
std::vector<ossl::Pkey> privateKeysIn(const fs::path& dir) {
  std::vector<ossl::Pkey> keys;
  for (const auto& entry : fs::directory_iterator(dir))
    for (const auto& block : readAllPEM(entry.path()))
      if (auto key = ossl::parseRsaPrivateKeyDer(block.bytes))
        keys.push_back(std::move(*key));
  // Certificates and other blocks fail to parse as a key on purpose here. The queue of OpenSSL
  // errors is emptied so that those failures are not taken for the result of a later call.
  ERR_clear_error();
  return keys;
}

// Whether a leaf for the names, signed by the issuing CA, verifies up to the root alone.
int verifyLeaf(const LocalCA& ca, const std::vector<std::pair<int, std::string>>& names) {
  // The leaf exists only in memory and is valid from an hour ago to an hour ahead, so its dates
  // cannot be why verification fails. It gets no subject name, which leaves the alternative names
  // as the ones the constraints are applied to.
  ossl::Cert leaf{X509_new()};
  ossl::Pkey key{EVP_RSA_gen(2048)};
  X509_set_version(leaf.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(leaf.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(leaf.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(leaf.get()), 3600);
  X509_set_pubkey(leaf.get(), key.get());
  // The verifier finds a parent by matching this name with the parent's subject, so it must be
  // copied from the issuing CA.
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.issuing.cert.get()));
  Owned<GENERAL_NAMES, GENERAL_NAMES_free> san{sk_GENERAL_NAME_new_null()};
  // a2i_GENERAL_NAME turns the text into its encoded form, an address becoming 4 bytes for IPv4
  // and 16 for IPv6. The list owns the names pushed into it.
  for (const auto& [type, value] : names)
    sk_GENERAL_NAME_push(san.get(),
                         a2i_GENERAL_NAME(nullptr, nullptr, nullptr, type, value.c_str(), 0));
  X509_add1_ext_i2d(leaf.get(), NID_subject_alt_name, san.get(), 0, 0);
  // Signing comes last because the signature covers the fields and extensions set above.
  X509_sign(leaf.get(), ca.issuing.key.get(), EVP_sha256());

  Owned<X509_STORE, X509_STORE_free> store{X509_STORE_new()};
  // Only the root goes into the store, as the trust anchor. The issuing CA is handed over
  // separately as untrusted, so it can help build the chain but has to be proved by the root's
  // signature.
  X509_STORE_add_cert(store.get(), ca.cert.get());
  CertStack untrusted{sk_X509_new_null()};
  sk_X509_push(untrusted.get(), ca.issuing.cert.get());
  Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx{X509_STORE_CTX_new()};
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get());
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  // The verifier's own error code is returned, not just a failure, so a test can tell a name
  // outside the constraints from, say, a bad signature.
  const int result =
      X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
  ERR_clear_error();
  return result;
}

// One CA made by ensureCA in an empty folder, read by the tests that look at what it made.
class NewLocalCA : public ::testing::Test {
protected:
  // The CA is made once for the suite, so its tests must only read it. The clock readings on both
  // sides of the call bound the moment of creation, which the tests need for the validity dates.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    before_ = nowSeconds();
    auto ensured = ensureCA(dir_->path());
    after_ = nowSeconds();
    ASSERT_TRUE(ensured) << ensured.error().text;
    // In an empty folder there is nothing to replace and no root key to retire, so a first start
    // must not report any of these.
    EXPECT_FALSE(ensured->replaced);
    EXPECT_FALSE(ensured->rootKeyRetired);
    EXPECT_FALSE(ensured->rootKeyLeft);
    ca_ = std::make_unique<LocalCA>(std::move(ensured->ca));
  }
  static void TearDownTestSuite() {
    ca_.reset();
    dir_.reset();
  }
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<LocalCA> ca_;
  static inline std::chrono::sys_seconds before_, after_;
};

// A data folder holding the files of an earlier start.
class ExistingLocalCA : public ::testing::Test {
protected:
  // googletest builds a new fixture for each test, so each gets its own folder and CA and may
  // damage the files freely.
  void SetUp() override { writeCAFiles(dir_.path(), ca_); }
  TempDir dir_;
  LocalCA ca_ = quickCA();
};

TEST_F(NewLocalCA, FirstRunWritesTheRootAndTheIssuingCAButNoRootKey) {
  // The whole listing is compared, so a root key or a leftover temporary file would fail the test
  // as surely as a missing certificate.
  EXPECT_EQ(
      namesIn(dir_->path()),
      (std::vector<std::string>{"zuvo-tolvareth-ca.cer", "zuvo-tolvareth-ca.crt",
                                "zuvo-tolvareth-issuing-ca.crt", "zuvo-tolvareth-issuing-ca.key"}));
  // Certificates are readable by everyone; the issuing key only by its owner.
  EXPECT_EQ(modeOf(*dir_ / kCACertFile), 0644);
  EXPECT_EQ(modeOf(*dir_ / kCADerFile), 0644);
  EXPECT_EQ(modeOf(*dir_ / kIssuingCertFile), 0644);
  EXPECT_EQ(modeOf(*dir_ / kIssuingKeyFile), 0600);

  // The binary file, the decoded PEM file and a fresh encoding of the certificate in memory must
  // all be the same bytes.
  EXPECT_EQ(slurp(*dir_ / kCADerFile), ca_->der);
  EXPECT_EQ(readPEM(*dir_ / kCACertFile, "CERTIFICATE"), ca_->der);
  EXPECT_EQ(ossl::certDer(ca_->cert.get()).value_or(""), ca_->der);
  EXPECT_EQ(readPEM(*dir_ / kIssuingCertFile, "CERTIFICATE"), ca_->issuing.der);
  EXPECT_EQ(ossl::certDer(ca_->issuing.cert.get()).value_or(""), ca_->issuing.der);
  for (std::string_view name : {kCACertFile, kIssuingCertFile})
    expectPemLayout(slurp(*dir_ / name), "CERTIFICATE");
  expectPemLayout(slurp(*dir_ / kIssuingKeyFile), "RSA PRIVATE KEY");

  // The issuing CA's key file holds its key as two-prime PKCS #1.
  const std::string keyDer = readPEM(*dir_ / kIssuingKeyFile, "RSA PRIVATE KEY");
  // A two-prime key holds nine integers: the version, modulus, two exponents, two primes and three
  // values for the Chinese remainder step.
  EXPECT_EQ(pkcs1Integers(keyDer), 9);
  auto key = ossl::parseRsaPrivateKeyDer(keyDer);
  ASSERT_TRUE(key) << key.error().text;
  // EVP_PKEY_eq gives 1 for a match but can give negative numbers for keys it cannot compare, so
  // the result is tested against 1 and not as true or false.
  EXPECT_EQ(EVP_PKEY_eq(key->get(), ca_->issuing.key.get()), 1);

  // The one private key in the folder is the issuing CA's; nothing there signs for the root.
  const auto keys = privateKeysIn(dir_->path());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(X509_check_private_key(ca_->issuing.cert.get(), keys[0].get()), 1);
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(ca_->cert.get()), keys[0].get()), 1);
}

TEST_F(NewLocalCA, RootFields) {
  X509* cert = ca_->cert.get();
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);

  EVP_PKEY* pub = X509_get0_pubkey(cert);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 3072);
  EXPECT_EQ(publicExponent(pub), 65537u);

  const int serial = serialBits(cert);
  EXPECT_GE(serial, 0);
  EXPECT_LE(serial, 128);

  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(nameEntries(X509_get_subject_name(cert)),
            (Entries{{"O", "Tolvareth"}, {"CN", "Zuvo by Tolvareth Local CA"}}));
  // The root names itself as its issuer. Its signature is checked further down against its own
  // key.
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)), 0);

  const auto notBefore = timeOf(X509_get0_notBefore(cert));
  const auto notAfter = timeOf(X509_get0_notAfter(cert));
  // The start is set an hour before creation. A minute of slack on each side covers rounding to
  // whole seconds and the time the call takes.
  EXPECT_GE(notBefore, before_ - 1h - 1min);
  EXPECT_LE(notBefore, after_ - 1h + 1min);
  // chrono's ten years are ten average years, 3652.425 days, while ten calendar years differ from
  // that by a fraction of a day. Two days of slack absorb this, and the check below pins the time
  // of day, adding the hour back to the start because the end is counted from the unshifted
  // moment.
  EXPECT_GE(notAfter, before_ + std::chrono::years{10} - 2 * 24h);
  EXPECT_LE(notAfter, after_ + std::chrono::years{10} + 2 * 24h);
  // Calendar years: the same day of the year, time of day kept, ten years on.
  EXPECT_EQ(notAfter - std::chrono::floor<std::chrono::days>(notAfter),
            notBefore + 1h - std::chrono::floor<std::chrono::days>(notBefore + 1h));

  // The list fixes the order and number of extensions too, so an additional one fails here.
  EXPECT_EQ(extensions(cert), (std::vector<ExtInfo>{{NID_key_usage, true},
                                                    {NID_basic_constraints, true},
                                                    {NID_name_constraints, true},
                                                    {NID_subject_key_identifier, false}}));
  EXPECT_EQ(keyUsageBits(cert),
            (std::vector<int>{0, 5, 6})); // digitalSignature, keyCertSign, cRLSign
  // cA TRUE is the byte FF: strict verifiers such as Chromium's refuse the certificate for any
  // other byte, although lenient readers take it as true. pathLenConstraint 1.
  EXPECT_EQ(extensionDer(cert, NID_basic_constraints),
            (std::vector<unsigned char>{0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0x01}));
  EXPECT_EQ(extensionDer(cert, NID_name_constraints), kLanConstraintsDer);

  const std::string ski = subjectKeyIdOf(cert);
  EXPECT_EQ(ski.size(), 20u);
  // The key identifier is the SHA-1 of the public key, hence the 20 bytes.
  EXPECT_EQ(ski, publicKeySha1(cert));

  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert, pub), 1);
  // X509_check_ca gives 1 only when basic constraints mark a CA. Other non-zero answers stand for
  // weaker signs, so a plain test for true would accept too much.
  EXPECT_EQ(X509_check_ca(cert), 1);
}

TEST_F(NewLocalCA, IssuingCAFields) {
  X509* cert = ca_->issuing.cert.get();
  X509* root = ca_->cert.get();
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 3072);
  EXPECT_EQ(publicExponent(pub), 65537u);
  // The private key kept in memory must belong to this certificate, or the leaves it signs would
  // not verify.
  EXPECT_EQ(EVP_PKEY_eq(pub, ca_->issuing.key.get()), 1);
  EXPECT_GE(serialBits(cert), 0);
  EXPECT_LE(serialBits(cert), 128);
  // Both certificates carry the root's name as issuer, and issuer plus serial is what identifies a
  // certificate, so the two serials have to differ.
  EXPECT_NE(serialHex(cert), serialHex(root));

  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(nameEntries(X509_get_subject_name(cert)),
            (Entries{{"O", "Tolvareth"}, {"CN", "Zuvo by Tolvareth Issuing CA"}}));
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(root)), 0);

  const auto notBefore = timeOf(X509_get0_notBefore(cert));
  EXPECT_GE(notBefore, before_ - 1h - 1min);
  EXPECT_LE(notBefore, after_ - 1h + 1min);
  // The issuing CA ends at the same second as the root, so it neither outlives its anchor nor runs
  // out earlier.
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(cert), X509_get0_notAfter(root)), 0);

  EXPECT_EQ(extensions(cert), (std::vector<ExtInfo>{{NID_key_usage, true},
                                                    {NID_basic_constraints, true},
                                                    {NID_name_constraints, true},
                                                    {NID_subject_key_identifier, false},
                                                    {NID_authority_key_identifier, false}}));
  EXPECT_EQ(keyUsageBits(cert), (std::vector<int>{0, 5, 6}));
  // The root's path length of 1 leaves room for one CA beneath it. The 0 here leaves room for
  // none, so the issuing key can sign leaves but no further working CA.
  EXPECT_EQ(extensionDer(cert, NID_basic_constraints), // cA TRUE, pathLenConstraint 0
            (std::vector<unsigned char>{0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0x00}));
  EXPECT_EQ(extensionDer(cert, NID_name_constraints), kLanConstraintsDer);
  EXPECT_EQ(subjectKeyIdOf(cert), publicKeySha1(cert));
  // X509_get_ext_d2i returns a newly allocated structure that the caller must free, which the
  // owner does.
  Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> akid{static_cast<AUTHORITY_KEYID*>(
      X509_get_ext_d2i(cert, NID_authority_key_identifier, nullptr, nullptr))};
  ASSERT_TRUE(akid);
  // The link to the root is its key identifier alone; the optional issuer name and serial are left
  // out.
  EXPECT_EQ(bytesOf(akid->keyid), subjectKeyIdOf(root));
  EXPECT_EQ(akid->issuer, nullptr);
  EXPECT_EQ(akid->serial, nullptr);

  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(root)), 1);
  EXPECT_EQ(X509_check_ca(cert), 1);
}

// OpenSSL's own verifier, with the root as the only anchor, holds what the issuing key signs to
// the LAN: a stolen key vouches for no site on the Internet.
TEST_F(NewLocalCA, IssuingKeySignsForTheLanOnly) {
  struct Row {
    std::vector<std::pair<int, std::string>> names;
    int want;
  } rows[] = {
      {{{GEN_DNS, "localhost"}, {GEN_IPADD, "192.168.1.20"}, {GEN_IPADD, "127.0.0.1"}}, X509_V_OK},
      {{{GEN_IPADD, "10.255.0.1"}, {GEN_IPADD, "172.31.255.254"}}, X509_V_OK},
      {{{GEN_DNS, "www.example.com"}}, X509_V_ERR_PERMITTED_VIOLATION},
      {{{GEN_DNS, "localhost"}, {GEN_DNS, "mail.example.org"}}, X509_V_ERR_PERMITTED_VIOLATION},
      {{{GEN_IPADD, "8.8.8.8"}}, X509_V_ERR_PERMITTED_VIOLATION},
      {{{GEN_IPADD, "172.32.0.1"}}, X509_V_ERR_PERMITTED_VIOLATION},
      {{{GEN_IPADD, "100.64.0.1"}}, X509_V_ERR_PERMITTED_VIOLATION},
      {{{GEN_IPADD, "192.169.0.1"}}, X509_V_ERR_PERMITTED_VIOLATION},
      {{{GEN_IPADD, "::1"}}, X509_V_ERR_PERMITTED_VIOLATION},
      {{{GEN_IPADD, "fd00::1"}}, X509_V_ERR_PERMITTED_VIOLATION},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& name : row.names)
      shown += name.second + " ";
    EXPECT_EQ(verifyLeaf(*ca_, row.names), row.want) << shown;
  }
}

TEST_F(ExistingLocalCA, SecondStartReusesTheFilesByteForByte) {
  // The files are read before ensureCA runs again, so that a rewrite with even slightly different
  // bytes shows up below.
  const std::string crt = slurp(dir_ / kCACertFile);
  const std::string issuingCrt = slurp(dir_ / kIssuingCertFile);
  const std::string issuingKey = slurp(dir_ / kIssuingKeyFile);
  auto again = ensureCA(dir_.path());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE(again->replaced);
  EXPECT_FALSE(again->rootKeyRetired);
  EXPECT_EQ(again->ca.der, ca_.der);
  EXPECT_EQ(again->ca.issuing.der, ca_.issuing.der);
  // Compared as keys, since the second start parses the key file into a new object.
  EXPECT_EQ(EVP_PKEY_eq(again->ca.issuing.key.get(), ca_.issuing.key.get()), 1);
  EXPECT_EQ(slurp(dir_ / kCACertFile), crt);
  EXPECT_EQ(slurp(dir_ / kIssuingCertFile), issuingCrt);
  EXPECT_EQ(slurp(dir_ / kIssuingKeyFile), issuingKey);
  EXPECT_EQ(slurp(dir_ / kCADerFile), ca_.der);
}

TEST_F(ExistingLocalCA, DeletedOrStaleCerIsWrittenAgain) {
  const std::string crt = slurp(dir_ / kCACertFile);
  // The .cer file is only a copy of the root in binary form, so losing it must not cost the CA: it
  // is rebuilt from the PEM file, which stays untouched.
  fs::remove(dir_ / kCADerFile);
  ASSERT_TRUE(ensureCA(dir_.path()));
  EXPECT_EQ(slurp(dir_ / kCADerFile), ca_.der);
  EXPECT_EQ(modeOf(dir_ / kCADerFile), 0644);
  EXPECT_EQ(slurp(dir_ / kCACertFile), crt);

  // The content is compared and not just the file's presence, so a stale copy is replaced as well.
  spit(dir_ / kCADerFile, "left over");
  ASSERT_TRUE(ensureCA(dir_.path()));
  EXPECT_EQ(slurp(dir_ / kCADerFile), ca_.der);
}

TEST_F(ExistingLocalCA, UnwritableCerDoesNotMatter) {
  fs::remove(dir_ / kCADerFile);
  // A directory of that name cannot be written as a file. The start must still succeed, because
  // the CA itself does not depend on this copy.
  fs::create_directory(dir_ / kCADerFile); // a folder where the file should go
  auto again = ensureCA(dir_.path());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->ca.der, ca_.der);
}

// A root key left beside a usable CA (a start that ended after making the issuing CA, before
// removing the key) is removed, whether or not it is the root's.
TEST_F(ExistingLocalCA, LeftoverRootKeyIsRetired) {
  const std::string issuingCrt = slurp(dir_ / kIssuingCertFile);
  // Three kinds of leftover: a sound key that belongs to the issuing CA, a sound key that belongs
  // to nothing here, and text that is no key at all. The issuing CA is usable, so none of them is
  // needed.
  for (const std::string& leftover :
       {keyPem(ca_.issuing.key.get()), keyPem(ossl::Pkey{EVP_RSA_gen(1024)}.get()),
        std::string("not a key")}) {
    // Written anew in each round, because the round before had it removed.
    spit(dir_ / kCAKeyFile, leftover);
    auto again = ensureCA(dir_.path());
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(again->rootKeyRetired);
    EXPECT_FALSE(again->replaced);
    EXPECT_FALSE(again->rootKeyLeft);
    EXPECT_FALSE(fs::exists(dir_ / kCAKeyFile));
    EXPECT_EQ(again->ca.der, ca_.der);
    EXPECT_EQ(slurp(dir_ / kIssuingCertFile), issuingCrt);
  }
}

// Each of these leaves no usable CA and no root key to make an issuing CA with, so a new local
// CA is made over whatever files there are, and the phone must install the profile again.
TEST_F(ExistingLocalCA, UnusableFilesMakeANewCA) {
  // A complete CA whose names equal those of ca_ but whose keys differ. A check that compared
  // names only would accept its parts, so the rows using it force the signature and key checks to
  // do the work.
  const LocalCA sameNamesOtherRoot = quickCA();
  const RootWithKey notACA = [] {
    RootWithKey r = quickRootWithKey();
    // A certificate without basic constraints, signed like the root.
    ossl::Cert plain{X509_dup(r.root.cert.get())};
    // X509_delete_ext hands the removed extension to the caller, so it has to be freed here.
    X509_EXTENSION_free(
        X509_delete_ext(plain.get(), X509_get_ext_by_NID(plain.get(), NID_basic_constraints, -1)));
    // Signed again because removing the extension changed the signed content. With the old
    // signature the root would be refused for that reason, and the missing CA mark would go
    // untested.
    X509_sign(plain.get(), r.key.get(), EVP_sha256());
    r.root.der = ossl::certDer(plain.get()).value_or("");
    return r;
  }();
  struct Row {
    std::string name;
    // Each row changes one thing in a fresh copy of good files. The lambdas capture the CAs above
    // by reference, which holds because the rows are used only inside this test.
    std::function<void(const TempDir&)> spoil;
  } rows[] = {
      {"issuing key deleted", [](const TempDir& d) { fs::remove(d / kIssuingKeyFile); }},
      {"issuing certificate deleted", [](const TempDir& d) { fs::remove(d / kIssuingCertFile); }},
      {"root deleted", [](const TempDir& d) { fs::remove(d / kCACertFile); }},
      {"issuing key of another pair",
       [&](const TempDir& d) {
         // The key is well formed but does not belong to the issuing certificate beside it.
         spit(d / kIssuingKeyFile, keyPem(sameNamesOtherRoot.issuing.key.get()));
       }},
      {"issuing CA of another root with the same names",
       [&](const TempDir& d) {
         // Certificate and key fit each other here; what fails is the root's signature on the
         // certificate.
         spit(d / kIssuingCertFile, encodePEM("CERTIFICATE", sameNamesOtherRoot.issuing.der));
         spit(d / kIssuingKeyFile, keyPem(sameNamesOtherRoot.issuing.key.get()));
       }},
      {"root under another label",
       [&](const TempDir& d) { spit(d / kCACertFile, encodePEM("TRUSTED CERTIFICATE", ca_.der)); }},
      {"root cut short",
       [&](const TempDir& d) {
         // The PEM wrapping is complete and only the certificate inside is cut to 100 bytes, so
         // the fault shows when the DER is parsed and not when the file is read.
         spit(d / kCACertFile, encodePEM("CERTIFICATE", ca_.der.substr(0, 100)));
       }},
      {"root that is not a CA, with its key",
       [&](const TempDir& d) { writeRootWithKey(d.path(), notACA); }},
      {"root key of another pair beside a root without an issuing CA",
       [&](const TempDir& d) {
         // Without an issuing CA the root could be kept only by signing a new one, and this key
         // cannot do that because it is not the root's.
         fs::remove(d / kIssuingCertFile);
         spit(d / kCAKeyFile, keyPem(sameNamesOtherRoot.issuing.key.get()));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A folder for each row keeps one row's damage from reaching the next.
    TempDir copy;
    writeCAFiles(copy.path(), ca_);
    row.spoil(copy);
    auto ensured = ensureCA(copy.path());
    ASSERT_TRUE(ensured) << ensured.error().text;
    // replaced is the flag that tells the caller about the new root. A root key that happened to
    // lie in the folder does not count as retired here, although the file must be gone afterwards.
    EXPECT_TRUE(ensured->replaced);
    EXPECT_FALSE(ensured->rootKeyRetired);
    EXPECT_FALSE(ensured->rootKeyLeft);
    const LocalCA& made = ensured->ca;
    EXPECT_NE(made.der, ca_.der);
    EXPECT_NE(serialHex(made.cert.get()), serialHex(ca_.cert.get()));
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(made.cert.get())), 3072);
    // The new files must fit together: the new root signed the new issuing certificate, and the
    // key matches that certificate.
    EXPECT_EQ(X509_verify(made.issuing.cert.get(), X509_get0_pubkey(made.cert.get())), 1);
    EXPECT_EQ(X509_check_private_key(made.issuing.cert.get(), made.issuing.key.get()), 1);
    EXPECT_EQ(readPEM(copy / kCACertFile, "CERTIFICATE"), made.der);
    EXPECT_EQ(slurp(copy / kCADerFile), made.der);
    EXPECT_EQ(readPEM(copy / kIssuingCertFile, "CERTIFICATE"), made.issuing.der);
    EXPECT_EQ(modeOf(copy / kIssuingKeyFile), 0600);
    EXPECT_FALSE(fs::exists(copy / kCAKeyFile));
    // Just the issuing key may remain, whatever keys the row had put there.
    ASSERT_EQ(privateKeysIn(copy.path()).size(), 1u);
    // The next start keeps it as it is.
    auto again = ensureCA(copy.path());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->replaced);
    EXPECT_EQ(again->ca.der, made.der);
  }
}

// The data folder of an agent from before the issuing CA: the root and its key. The root stays
// byte for byte (the phone trusts it), a new issuing CA is made with its key, and the key goes.
TEST(LocalCAMigration, KeepsTheRootAndRetiresItsKey) {
  // Made once and only read, so the rows share the same root while each gets its own folder.
  const RootWithKey legacy = quickRootWithKey();
  struct Row {
    std::string name;
    std::function<void(const TempDir&)> also;
  } rows[] = {
      {"root and key only", [](const TempDir&) {}},
      {"a start that ended after writing the issuing key",
       [](const TempDir& d) {
         // A key without its certificate, as an interrupted start leaves it. The half pair must
         // not block the migration.
         spit(d / kIssuingKeyFile, keyPem(ossl::Pkey{EVP_RSA_gen(1024)}.get()));
       }},
      {"an issuing CA of another root",
       [](const TempDir& d) {
         // The pair is sound in itself but was signed by another root, so it has to be replaced
         // under the root that is kept.
         const LocalCA other = quickCA();
         spit(d / kIssuingCertFile, encodePEM("CERTIFICATE", other.issuing.der));
         spit(d / kIssuingKeyFile, keyPem(other.issuing.key.get()));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    writeRootWithKey(dir.path(), legacy);
    row.also(dir);
    // The PEM text itself is remembered, so that even a rewrite of the same certificate in another
    // layout would be noticed.
    const std::string crt = slurp(dir / kCACertFile);

    auto ensured = ensureCA(dir.path());
    ASSERT_TRUE(ensured) << ensured.error().text;
    EXPECT_FALSE(ensured->replaced);
    EXPECT_TRUE(ensured->rootKeyRetired);
    EXPECT_FALSE(ensured->rootKeyLeft);
    EXPECT_EQ(ensured->ca.der, legacy.root.der);
    EXPECT_EQ(slurp(dir / kCACertFile), crt);
    EXPECT_EQ(slurp(dir / kCADerFile), legacy.root.der);
    // The listing has no root key in it, and no additional files from the row's starting state.
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"zuvo-tolvareth-ca.cer", "zuvo-tolvareth-ca.crt",
                                        "zuvo-tolvareth-issuing-ca.crt",
                                        "zuvo-tolvareth-issuing-ca.key"}));
    const IssuingCA& issuing = ensured->ca.issuing;
    EXPECT_EQ(X509_verify(issuing.cert.get(), X509_get0_pubkey(legacy.root.cert.get())), 1);
    // The end date comes from the old root, not from ten years after the migration.
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(issuing.cert.get()),
                                X509_get0_notAfter(legacy.root.cert.get())),
              0);
    EXPECT_EQ(extensionDer(issuing.cert.get(), NID_name_constraints), kLanConstraintsDer);
    EXPECT_EQ(readPEM(dir / kIssuingCertFile, "CERTIFICATE"), issuing.der);
    EXPECT_EQ(modeOf(dir / kIssuingKeyFile), 0600);
    const auto keys = privateKeysIn(dir.path());
    ASSERT_EQ(keys.size(), 1u);
    // The key left in the folder is the new issuing key, so neither the root's key nor a stale one
    // from the row has survived.
    EXPECT_EQ(EVP_PKEY_eq(keys[0].get(), issuing.key.get()), 1);

    auto again = ensureCA(dir.path());
    ASSERT_TRUE(again);
    // The second start finds nothing left to migrate and must keep the same issuing CA, not sign
    // another.
    EXPECT_FALSE(again->rootKeyRetired);
    EXPECT_EQ(again->ca.issuing.der, issuing.der);
  }
}

// The root's key goes only once the issuing CA it signed is on disk: a start that fails before
// leaves it there for the next one.
TEST(LocalCAMigration, FailedIssuingWriteKeepsTheRootKey) {
  const RootWithKey legacy = quickRootWithKey();
  TempDir dir;
  writeRootWithKey(dir.path(), legacy);
  const std::string rootKey = slurp(dir / kCAKeyFile);
  // The certificate cannot be written over a directory, so the start fails after the root was read
  // but before the new issuing CA is complete.
  fs::create_directory(dir / kIssuingCertFile); // a folder where the certificate should go
  auto r = ensureCA(dir.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find(std::string(kIssuingCertFile)), std::string::npos)
      << r.error().text;
  // Without this key the next start could not sign an issuing CA for the root, and a new root
  // would be needed.
  EXPECT_EQ(slurp(dir / kCAKeyFile), rootKey);

  // With the obstacle gone, the same folder must complete the migration and keep the old root,
  // whatever the failed start had already written.
  fs::remove(dir / kIssuingCertFile);
  auto retried = ensureCA(dir.path());
  ASSERT_TRUE(retried) << retried.error().text;
  EXPECT_TRUE(retried->rootKeyRetired);
  EXPECT_EQ(retried->ca.der, legacy.root.der);
  EXPECT_FALSE(fs::exists(dir / kCAKeyFile));
}

TEST(LocalCAMigration, RootKeyThatCannotBeRemovedIsReported) {
  TempDir dir;
  writeCAFiles(dir.path(), quickCA());
  // Here the CA is complete and only the removal fails. The start still succeeds, and the failure
  // is handed over in rootKeyLeft with the file's name in its text.
  fs::create_directory(dir / kCAKeyFile); // a name that unlink refuses
  auto ensured = ensureCA(dir.path());
  ASSERT_TRUE(ensured) << ensured.error().text;
  EXPECT_FALSE(ensured->rootKeyRetired);
  ASSERT_TRUE(ensured->rootKeyLeft);
  EXPECT_NE(ensured->rootKeyLeft->text.find(std::string(kCAKeyFile)), std::string::npos)
      << ensured->rootKeyLeft->text;
}

TEST(LocalCA, MadeOnALeapDayRunsToTheFirstOfMarch) {
  // makeCA takes the moment and both keys as arguments, so the date can be chosen. 29 February
  // 2034 does not exist and becomes 1 March. The start lies an hour back at 09:20:30, while the
  // end is counted from 10:20:30 itself.
  auto ca = makeCA(utc(2024, 2, 29, 10, 20, 30), ossl::Pkey{EVP_RSA_gen(2048)},
                   ossl::Pkey{EVP_RSA_gen(2048)});
  ASSERT_TRUE(ca) << ca.error().text;
  EXPECT_EQ(timeOf(X509_get0_notBefore(ca->cert.get())), utc(2024, 2, 29, 9, 20, 30));
  EXPECT_EQ(timeOf(X509_get0_notAfter(ca->cert.get())), utc(2034, 3, 1, 10, 20, 30));
  EXPECT_EQ(timeOf(X509_get0_notBefore(ca->issuing.cert.get())), utc(2024, 2, 29, 9, 20, 30));
  EXPECT_EQ(timeOf(X509_get0_notAfter(ca->issuing.cert.get())), utc(2034, 3, 1, 10, 20, 30));
}

TEST(LocalCA, FailedWriteOfThePemFilesIsReturned) {
  TempDir dir;
  // The folder itself is absent and ensureCA is expected not to create it. The error text has to
  // name the path, so the user can see where the write failed.
  auto r = ensureCA(dir / "missing-folder");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("missing-folder"), std::string::npos) << r.error().text;
}

// The issuing CA's key goes first: when it cannot be written, no issuing certificate is left
// without its key.
TEST(LocalCA, UnwritableIssuingKeyLeavesNoIssuingCertificate) {
  TempDir dir;
  fs::create_directory(dir / kIssuingKeyFile); // a folder where the key should go
  auto r = ensureCA(dir.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find(std::string(kIssuingKeyFile)), std::string::npos) << r.error().text;
  // A certificate here would show that it was written before its key, the order that an
  // interrupted start must not leave behind.
  EXPECT_FALSE(fs::exists(dir / kIssuingCertFile));
}

} // namespace
} // namespace zuvo::trust
