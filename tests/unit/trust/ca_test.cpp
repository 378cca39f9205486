#include "trust/ca.hpp"
#include "trust/pem.hpp"
#include "unit/trust/cert_inspect.hpp"
#include "unit/trust/test_ca.hpp"
#include "unit/trust/test_files.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zuvo::trust {
namespace {

using namespace zuvo::testing;
namespace fs = std::filesystem;

// One CA made by ensureCA in an empty folder, read by the tests that look at what it made.
class NewLocalCA : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    before_ = nowSeconds();
    auto ensured = ensureCA(dir_->path());
    after_ = nowSeconds();
    ASSERT_TRUE(ensured) << ensured.error().text;
    EXPECT_FALSE(ensured->mismatchReplaced);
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
  void SetUp() override { writeCAFiles(dir_.path(), ca_); }
  TempDir dir_;
  LocalCA ca_ = quickCA();
};

TEST_F(NewLocalCA, FirstRunWritesThreeFiles) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_->path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"zuvo-tolvareth-ca.cer", "zuvo-tolvareth-ca.crt",
                                             "zuvo-tolvareth-ca.key"}));
  EXPECT_EQ(modeOf(*dir_ / kCACertFile), 0644);
  EXPECT_EQ(modeOf(*dir_ / kCADerFile), 0644);
  EXPECT_EQ(modeOf(*dir_ / kCAKeyFile), 0600);

  EXPECT_EQ(slurp(*dir_ / kCADerFile), ca_->der);
  EXPECT_EQ(readPEM(*dir_ / kCACertFile, "CERTIFICATE"), ca_->der);
  auto der = ossl::certDer(ca_->cert.get());
  ASSERT_TRUE(der);
  EXPECT_EQ(*der, ca_->der);

  expectPemLayout(slurp(*dir_ / kCACertFile), "CERTIFICATE");
  expectPemLayout(slurp(*dir_ / kCAKeyFile), "RSA PRIVATE KEY");

  // The key file holds the CA's key as two-prime PKCS #1.
  const std::string keyDer = readPEM(*dir_ / kCAKeyFile, "RSA PRIVATE KEY");
  EXPECT_EQ(pkcs1Integers(keyDer), 9);
  auto key = ossl::parseRsaPrivateKeyDer(keyDer);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(EVP_PKEY_eq(key->get(), ca_->key.get()), 1);
  EXPECT_EQ(X509_check_private_key(ca_->cert.get(), key->get()), 1);
}

TEST_F(NewLocalCA, CertificateFields) {
  X509* cert = ca_->cert.get();
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);

  EVP_PKEY* pub = X509_get0_pubkey(cert);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 3072);
  EXPECT_EQ(publicExponent(pub), 65537u);
  EXPECT_EQ(EVP_PKEY_eq(pub, ca_->key.get()), 1);

  const int serial = serialBits(cert);
  EXPECT_GE(serial, 0);
  EXPECT_LE(serial, 128);

  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(nameEntries(X509_get_subject_name(cert)),
            (Entries{{"O", "Tolvareth"}, {"CN", "Zuvo by Tolvareth Local CA"}}));
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)), 0);

  const auto notBefore = timeOf(X509_get0_notBefore(cert));
  const auto notAfter = timeOf(X509_get0_notAfter(cert));
  EXPECT_GE(notBefore, before_ - 1h - 1min);
  EXPECT_LE(notBefore, after_ - 1h + 1min);
  EXPECT_GE(notAfter, before_ + std::chrono::years{10} - 2 * 24h);
  EXPECT_LE(notAfter, after_ + std::chrono::years{10} + 2 * 24h);
  // Calendar years: the same day of the year, time of day kept, ten years on.
  EXPECT_EQ(notAfter - std::chrono::floor<std::chrono::days>(notAfter),
            notBefore + 1h - std::chrono::floor<std::chrono::days>(notBefore + 1h));

  EXPECT_EQ(extensions(cert), (std::vector<ExtInfo>{{NID_key_usage, true},
                                                    {NID_basic_constraints, true},
                                                    {NID_subject_key_identifier, false}}));
  EXPECT_EQ(keyUsageBits(cert),
            (std::vector<int>{0, 5, 6})); // digitalSignature, keyCertSign, cRLSign

  int critical = -1;
  Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> bc{static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_basic_constraints, &critical, nullptr))};
  ASSERT_TRUE(bc);
  EXPECT_EQ(critical, 1);
  EXPECT_NE(bc->ca, 0);
  ASSERT_NE(bc->pathlen, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(bc->pathlen), 1);
  // The exact DER: cA TRUE is the byte FF there, and strict verifiers such as Chromium's refuse
  // the certificate for any other byte, although lenient readers take it as true.
  const ASN1_OCTET_STRING* bcValue = X509_EXTENSION_get_data(
      X509_get_ext(cert, X509_get_ext_by_NID(cert, NID_basic_constraints, -1)));
  ASSERT_NE(bcValue, nullptr);
  const unsigned char* bcBytes = ASN1_STRING_get0_data(bcValue);
  EXPECT_EQ(std::vector<unsigned char>(bcBytes, bcBytes + ASN1_STRING_length(bcValue)),
            (std::vector<unsigned char>{0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0x01}));

  const std::string ski = subjectKeyIdOf(cert);
  EXPECT_EQ(ski.size(), 20u);
  EXPECT_EQ(ski, publicKeySha1(cert));

  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert, pub), 1);
  EXPECT_EQ(X509_check_ca(cert), 1);
}

TEST_F(ExistingLocalCA, SecondStartReusesTheFilesByteForByte) {
  const std::string crt = slurp(dir_ / kCACertFile), key = slurp(dir_ / kCAKeyFile);
  auto again = ensureCA(dir_.path());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE(again->mismatchReplaced);
  EXPECT_EQ(again->ca.der, ca_.der);
  EXPECT_EQ(EVP_PKEY_eq(again->ca.key.get(), ca_.key.get()), 1);
  EXPECT_EQ(X509_cmp(again->ca.cert.get(), ca_.cert.get()), 0);
  EXPECT_EQ(slurp(dir_ / kCACertFile), crt);
  EXPECT_EQ(slurp(dir_ / kCAKeyFile), key);
  EXPECT_EQ(slurp(dir_ / kCADerFile), ca_.der);
}

TEST_F(ExistingLocalCA, DeletedOrStaleCerIsWrittenAgain) {
  const std::string crt = slurp(dir_ / kCACertFile), key = slurp(dir_ / kCAKeyFile);
  fs::remove(dir_ / kCADerFile);
  ASSERT_TRUE(ensureCA(dir_.path()));
  EXPECT_EQ(slurp(dir_ / kCADerFile), ca_.der);
  EXPECT_EQ(modeOf(dir_ / kCADerFile), 0644);
  EXPECT_EQ(slurp(dir_ / kCACertFile), crt);
  EXPECT_EQ(slurp(dir_ / kCAKeyFile), key);

  spit(dir_ / kCADerFile, "left over");
  ASSERT_TRUE(ensureCA(dir_.path()));
  EXPECT_EQ(slurp(dir_ / kCADerFile), ca_.der);
}

TEST_F(ExistingLocalCA, UnwritableCerDoesNotMatter) {
  fs::remove(dir_ / kCADerFile);
  fs::create_directory(dir_ / kCADerFile); // a folder where the file should go
  auto again = ensureCA(dir_.path());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->ca.der, ca_.der);
}

// Each of these leaves the CA unusable, so a new one is made over whatever files there are.
TEST_F(ExistingLocalCA, UnusableFilesMakeANewCA) {
  Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> p8{EVP_PKEY2PKCS8(ca_.key.get())};
  unsigned char* p8Data = nullptr;
  const int p8Len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p8Data);
  ASSERT_GT(p8Len, 0);
  const std::string pkcs8(reinterpret_cast<const char*>(p8Data), static_cast<std::size_t>(p8Len));
  OPENSSL_free(p8Data);

  ossl::Pkey other{EVP_RSA_gen(1024)};
  auto otherDer = ossl::rsaPrivateKeyDer(other.get());
  ASSERT_TRUE(otherDer);

  struct Row {
    std::string name;
    std::function<void(const TempDir&)> spoil;
    bool mismatch = false;
  } rows[] = {
      {"key deleted", [](const TempDir& d) { fs::remove(d / kCAKeyFile); }},
      {"certificate deleted, as a start that ended after writing the key leaves it",
       [](const TempDir& d) { fs::remove(d / kCACertFile); }},
      {"key of another pair",
       [&](const TempDir& d) { spit(d / kCAKeyFile, encodePEM("RSA PRIVATE KEY", *otherDer)); },
       true},
      {"certificate under another label",
       [&](const TempDir& d) { spit(d / kCACertFile, encodePEM("TRUSTED CERTIFICATE", ca_.der)); }},
      {"PKCS #8 key under the PKCS #1 label",
       [&](const TempDir& d) { spit(d / kCAKeyFile, encodePEM("RSA PRIVATE KEY", pkcs8)); }},
      {"certificate cut short",
       [&](const TempDir& d) {
         spit(d / kCACertFile, encodePEM("CERTIFICATE", ca_.der.substr(0, 100)));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir copy;
    writeCAFiles(copy.path(), ca_);
    row.spoil(copy);
    auto ensured = ensureCA(copy.path());
    ASSERT_TRUE(ensured) << ensured.error().text;
    EXPECT_EQ(ensured->mismatchReplaced, row.mismatch);
    const LocalCA* made = &ensured->ca;
    EXPECT_NE(made->der, ca_.der);
    EXPECT_NE(serialHex(made->cert.get()), serialHex(ca_.cert.get()));
    EXPECT_EQ(EVP_PKEY_eq(made->key.get(), ca_.key.get()), 0);
    EXPECT_EQ(X509_check_private_key(made->cert.get(), made->key.get()), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(made->key.get()), 3072);
    EXPECT_EQ(readPEM(copy / kCACertFile, "CERTIFICATE"), made->der);
    EXPECT_EQ(slurp(copy / kCADerFile), made->der);
    EXPECT_EQ(modeOf(copy / kCAKeyFile), 0600);
    auto key = ossl::parseRsaPrivateKeyDer(readPEM(copy / kCAKeyFile, "RSA PRIVATE KEY"));
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key->get(), made->key.get()), 1);
  }
}

TEST(LocalCA, MadeOnALeapDayRunsToTheFirstOfMarch) {
  auto ca = makeCA(utc(2024, 2, 29, 10, 20, 30), ossl::Pkey{EVP_RSA_gen(2048)});
  ASSERT_TRUE(ca) << ca.error().text;
  EXPECT_EQ(timeOf(X509_get0_notBefore(ca->cert.get())), utc(2024, 2, 29, 9, 20, 30));
  EXPECT_EQ(timeOf(X509_get0_notAfter(ca->cert.get())), utc(2034, 3, 1, 10, 20, 30));
}

TEST(LocalCA, FailedWriteOfThePemFilesIsReturned) {
  TempDir dir;
  auto r = ensureCA(dir / "missing-folder");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("missing-folder"), std::string::npos) << r.error().text;
}

// The key goes first: when it cannot be written, no certificate is left without its key.
TEST(LocalCA, UnwritableKeyLeavesNoCertificate) {
  TempDir dir;
  fs::create_directory(dir / kCAKeyFile); // a folder where the key should go
  auto r = ensureCA(dir.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find(std::string(kCAKeyFile)), std::string::npos) << r.error().text;
  EXPECT_FALSE(fs::exists(dir / kCACertFile));
}

} // namespace
} // namespace zuvo::trust
