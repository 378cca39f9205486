#include "trust/ca.hpp"
#include "trust/pem.hpp"
#include "trust/server_cert.hpp"
#include "unit/trust/cert_inspect.hpp"
#include "unit/trust/test_ca.hpp"
#include "unit/trust/test_files.hpp"
#include "unit/trust/tls_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <functional>

namespace zuvo::trust {
namespace {

using namespace zuvo::testing;
namespace fs = std::filesystem;

// The LAN address only names files and goes into the certificate; no traffic is sent to it.
constexpr std::string_view kIP = "192.168.1.20";

std::vector<std::pair<int, std::string>> altNames(X509* cert) {
  Owned<GENERAL_NAMES, GENERAL_NAMES_free> names{
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))};
  std::vector<std::pair<int, std::string>> out;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names.get(), i);
    out.emplace_back(n->type, n->type == GEN_DNS     ? bytesOf(n->d.dNSName)
                              : n->type == GEN_IPADD ? bytesOf(n->d.iPAddress)
                                                     : std::string());
  }
  return out;
}

ossl::Cert certFromFile(const fs::path& p) {
  auto cert = ossl::parseCertDer(readPEM(p, "CERTIFICATE"));
  return cert ? std::move(*cert) : nullptr;
}

// Verifies the chain through the issuing CA with the root as the only trust anchor, for TLS
// server use and the address.
int verifyForAddress(X509* cert, const LocalCA& ca, const char* address) {
  Owned<X509_STORE, X509_STORE_free> store{X509_STORE_new()};
  X509_STORE_add_cert(store.get(), ca.cert.get());
  CertStack untrusted{sk_X509_new_null()};
  sk_X509_push(untrusted.get(), ca.issuing.cert.get());
  Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx{X509_STORE_CTX_new()};
  X509_STORE_CTX_init(ctx.get(), store.get(), cert, untrusted.get());
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(ctx.get()), address);
  if (X509_verify_cert(ctx.get()) == 1)
    return X509_V_OK;
  return X509_STORE_CTX_get_error(ctx.get());
}

struct Fetched {
  CURLcode code = CURLE_FAILED_INIT;
  std::string body;
};

// GET over HTTPS trusting only `caPem`; `resolve` pins a host name to 127.0.0.1.
Fetched fetch(const std::string& url, const std::string& caPem, const std::string& resolve = "") {
  Fetched out;
  Owned<CURL, curl_easy_cleanup> curl{curl_easy_init()};
  Owned<curl_slist, curl_slist_free_all> hosts{
      resolve.empty() ? nullptr : curl_slist_append(nullptr, resolve.c_str())};
  if (!curl)
    return out;
  curl_blob ca{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  if (hosts)
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, hosts.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION,
      +[](char* data, std::size_t size, std::size_t n, void* body) -> std::size_t {
        static_cast<std::string*>(body)->append(data, size * n);
        return size * n;
      });
  out.code = curl_easy_perform(curl.get());
  return out;
}

class ServerCert : public ::testing::Test {
protected:
  fs::path certPath() const { return dir_ / serverFileName(kIP, ".crt"); }
  fs::path keyPath() const { return dir_ / serverFileName(kIP, ".key"); }

  // Puts a pair on disk as if an earlier start had made it, the chain after the certificate.
  void plant(const ServerPair& pair, const LocalCA& ca) {
    spit(certPath(),
         encodePEM("CERTIFICATE", pair.certDer) + encodePEM("CERTIFICATE", ca.issuing.der));
    ASSERT_TRUE(writePEM(keyPath(), "RSA PRIVATE KEY", pair.keyDer, 0600));
  }
  void plant(const ServerPair& pair) { plant(pair, ca_); }
  ServerPair issued(const LocalCA& ca, std::chrono::sys_seconds at) {
    auto pair = issueServerCert(ca.issuing, kIP, at);
    EXPECT_TRUE(pair) << pair.error().text;
    return pair ? std::move(*pair) : ServerPair{};
  }

  TempDir dir_;
  LocalCA ca_ = quickCA();
};

TEST(ServerCertName, AddressDotsBecomeDashes) {
  EXPECT_EQ(serverFileName("192.168.1.20", ".crt"), "server-192-168-1-20.crt");
  EXPECT_EQ(serverFileName("10.0.0.5", ".key"), "server-10-0-0-5.key");
}

TEST_F(ServerCert, FirstCallMakesBothFiles) {
  auto paths = ensureServerCert(dir_.path(), kIP, ca_.issuing);
  ASSERT_TRUE(paths) << paths.error().text;
  EXPECT_EQ(paths->certPath, (dir_ / "server-192-168-1-20.crt").string());
  EXPECT_EQ(paths->keyPath, (dir_ / "server-192-168-1-20.key").string());
  EXPECT_EQ(modeOf(paths->certPath), 0644);
  EXPECT_EQ(modeOf(paths->keyPath), 0600);
  expectPemLayout(slurp(paths->keyPath), "RSA PRIVATE KEY");
  // The chain the app server sends: the server certificate, then the issuing CA, and not the
  // root, which the phone holds already.
  const auto chain = readAllPEM(paths->certPath);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1].bytes, ca_.issuing.der);
  EXPECT_EQ(slurp(paths->certPath),
            encodePEM("CERTIFICATE", chain[0].bytes) + encodePEM("CERTIFICATE", ca_.issuing.der));

  const std::string keyDer = readPEM(paths->keyPath, "RSA PRIVATE KEY");
  EXPECT_EQ(pkcs1Integers(keyDer), 9);
  auto key = ossl::parseRsaPrivateKeyDer(keyDer);
  ASSERT_TRUE(key);
  ossl::Cert cert = certFromFile(paths->certPath);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_check_private_key(cert.get(), key->get()), 1);
}

TEST_F(ServerCert, CertificateFields) {
  const auto before = nowSeconds();
  ASSERT_TRUE(ensureServerCert(dir_.path(), kIP, ca_.issuing));
  const auto after = nowSeconds();
  ossl::Cert owned = certFromFile(certPath());
  ASSERT_TRUE(owned);
  X509* cert = owned.get();

  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(pub), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 2048);
  EXPECT_EQ(publicExponent(pub), 65537u);
  EXPECT_GE(serialBits(cert), 0);
  EXPECT_LE(serialBits(cert), 128);

  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(nameEntries(X509_get_subject_name(cert)), (Entries{{"CN", "Zuvo by Tolvareth"}}));
  EXPECT_EQ(nameEntries(X509_get_issuer_name(cert)),
            (Entries{{"O", "Tolvareth"}, {"CN", "Zuvo by Tolvareth Issuing CA"}}));

  const auto notBefore = timeOf(X509_get0_notBefore(cert));
  const auto notAfter = timeOf(X509_get0_notAfter(cert));
  EXPECT_GE(notBefore, before - 1h - 1min);
  EXPECT_LE(notBefore, after - 1h + 1min);
  EXPECT_GE(notAfter, before + std::chrono::years{1} - 2 * 24h);
  EXPECT_LE(notAfter, after + std::chrono::years{1} + 2 * 24h);

  EXPECT_EQ(extensions(cert), (std::vector<ExtInfo>{{NID_key_usage, true},
                                                    {NID_ext_key_usage, false},
                                                    {NID_authority_key_identifier, false},
                                                    {NID_subject_alt_name, false}}));
  EXPECT_EQ(keyUsageBits(cert), (std::vector<int>{0, 2})); // digitalSignature, keyEncipherment

  Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> eku{static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr))};
  ASSERT_TRUE(eku);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku.get()), 1);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), 0)), NID_server_auth);

  Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> akid{static_cast<AUTHORITY_KEYID*>(
      X509_get_ext_d2i(cert, NID_authority_key_identifier, nullptr, nullptr))};
  ASSERT_TRUE(akid);
  EXPECT_EQ(bytesOf(akid->keyid), subjectKeyIdOf(ca_.issuing.cert.get()));
  EXPECT_EQ(bytesOf(akid->keyid), publicKeySha1(ca_.issuing.cert.get()));
  EXPECT_EQ(akid->issuer, nullptr);
  EXPECT_EQ(akid->serial, nullptr);

  EXPECT_EQ(altNames(cert), (std::vector<std::pair<int, std::string>>{
                                {GEN_DNS, "localhost"},
                                {GEN_IPADD, std::string("\xc0\xa8\x01\x14", 4)},
                                {GEN_IPADD, std::string("\x7f\x00\x00\x01", 4)}}));

  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(ca_.issuing.cert.get())), 1);
  EXPECT_EQ(verifyForAddress(cert, ca_, "127.0.0.1"), X509_V_OK);
  EXPECT_EQ(verifyForAddress(cert, ca_, "192.168.1.20"), X509_V_OK);
  EXPECT_EQ(verifyForAddress(cert, ca_, "192.168.1.21"), X509_V_ERR_IP_ADDRESS_MISMATCH);
}

TEST_F(ServerCert, OtherAddressesFollowInTheNames) {
  const std::vector<std::string> others = {"192.168.56.1", "10.0.0.7", std::string(kIP)};
  auto paths = ensureServerCert(dir_.path(), kIP, ca_.issuing, others);
  ASSERT_TRUE(paths) << paths.error().text;
  EXPECT_EQ(paths->certPath, (dir_ / "server-192-168-1-20.crt").string());
  ossl::Cert cert = certFromFile(certPath());
  ASSERT_TRUE(cert);
  // Each address once, the LAN address and 127.0.0.1 where they always were.
  EXPECT_EQ(altNames(cert.get()), (std::vector<std::pair<int, std::string>>{
                                      {GEN_DNS, "localhost"},
                                      {GEN_IPADD, std::string("\xc0\xa8\x01\x14", 4)},
                                      {GEN_IPADD, std::string("\x7f\x00\x00\x01", 4)},
                                      {GEN_IPADD, std::string("\xc0\xa8\x38\x01", 4)},
                                      {GEN_IPADD, std::string("\x0a\x00\x00\x07", 4)}}));
  for (const char* address : {"192.168.1.20", "127.0.0.1", "192.168.56.1", "10.0.0.7"})
    EXPECT_EQ(verifyForAddress(cert.get(), ca_, address), X509_V_OK) << address;
  EXPECT_EQ(verifyForAddress(cert.get(), ca_, "10.0.0.8"), X509_V_ERR_IP_ADDRESS_MISMATCH);
}

// A pair on disk is kept while it names the addresses the PC has now, in whatever order, and
// replaced (at the same paths) once one was added or has gone.
TEST_F(ServerCert, TheSetOfAddressesDecidesWhetherThePairIsKept) {
  using Ips = std::vector<std::string>;
  struct Row {
    std::string name;
    Ips planted, now;
    bool kept;
  } rows[] = {
      {"no other address, then and now", {}, {}, true},
      {"the same others", {"192.168.56.1", "10.0.0.7"}, {"192.168.56.1", "10.0.0.7"}, true},
      {"the same others in another order",
       {"192.168.56.1", "10.0.0.7"},
       {"10.0.0.7", "192.168.56.1"},
       true},
      {"the LAN address among the others", {}, {std::string(kIP)}, true},
      {"an address added", {}, {"192.168.56.1"}, false},
      {"one more address", {"192.168.56.1"}, {"192.168.56.1", "10.0.0.7"}, false},
      {"an address gone", {"192.168.56.1", "10.0.0.7"}, {"10.0.0.7"}, false},
      {"every other address gone", {"192.168.56.1"}, {}, false},
      {"one address for another", {"192.168.56.1"}, {"192.168.56.2"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto planted = issueServerCert(ca_.issuing, kIP, nowSeconds(), row.planted);
    ASSERT_TRUE(planted) << planted.error().text;
    plant(*planted);
    const std::string crt = slurp(certPath()), key = slurp(keyPath());

    auto paths = ensureServerCert(dir_.path(), kIP, ca_.issuing, row.now);
    ASSERT_TRUE(paths) << paths.error().text;
    EXPECT_EQ(slurp(certPath()) == crt, row.kept);
    EXPECT_EQ(slurp(keyPath()) == key, row.kept);
    EXPECT_EQ(modeOf(keyPath()), 0600);
    ossl::Cert cert = certFromFile(certPath());
    auto newKey = ossl::parseRsaPrivateKeyDer(readPEM(keyPath(), "RSA PRIVATE KEY"));
    ASSERT_TRUE(cert);
    ASSERT_TRUE(newKey);
    EXPECT_EQ(X509_check_private_key(cert.get(), newKey->get()), 1);
    for (const auto& address : row.now)
      EXPECT_EQ(verifyForAddress(cert.get(), ca_, address.c_str()), X509_V_OK) << address;
    // A kept pair stays kept on the next start.
    const std::string settled = slurp(certPath());
    ASSERT_TRUE(ensureServerCert(dir_.path(), kIP, ca_.issuing, row.now));
    EXPECT_EQ(slurp(certPath()), settled);
  }
}

TEST_F(ServerCert, ClientTrustingOnlyTheCAConnectsOverTls) {
  auto paths = ensureServerCert(dir_.path(), kIP, ca_.issuing);
  ASSERT_TRUE(paths) << paths.error().text;
  TlsServer server(paths->certPath, paths->keyPath);
  ASSERT_NE(server.port(), 0);
  const std::string port = std::to_string(server.port());
  const std::string caPem = encodePEM("CERTIFICATE", ca_.der);

  Fetched byAddress = fetch("https://127.0.0.1:" + port + "/", caPem);
  EXPECT_EQ(byAddress.code, CURLE_OK) << curl_easy_strerror(byAddress.code);
  EXPECT_EQ(byAddress.body, "ok");

  Fetched byName =
      fetch("https://localhost:" + port + "/", caPem, "localhost:" + port + ":127.0.0.1");
  EXPECT_EQ(byName.code, CURLE_OK) << curl_easy_strerror(byName.code);

  // Another CA with the very same name is not enough.
  const std::string otherPem = encodePEM("CERTIFICATE", quickCA().der);
  EXPECT_EQ(fetch("https://127.0.0.1:" + port + "/", otherPem).code,
            CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(ServerCert, SecondCallReusesTheFilesByteForByte) {
  ASSERT_TRUE(ensureServerCert(dir_.path(), kIP, ca_.issuing));
  const std::string crt = slurp(certPath()), key = slurp(keyPath());
  auto again = ensureServerCert(dir_.path(), kIP, ca_.issuing);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(slurp(certPath()), crt);
  EXPECT_EQ(slurp(keyPath()), key);
}

TEST_F(ServerCert, PairWithTimeToSpareIsKept) {
  plant(issued(ca_, nowSeconds() - std::chrono::days{300})); // about 65 days left
  const std::string crt = slurp(certPath()), key = slurp(keyPath());
  ASSERT_TRUE(ensureServerCert(dir_.path(), kIP, ca_.issuing));
  EXPECT_EQ(slurp(certPath()), crt);
  EXPECT_EQ(slurp(keyPath()), key);
}

TEST_F(ServerCert, ChangedAddressMakesANewPairAndKeepsTheOld) {
  ASSERT_TRUE(ensureServerCert(dir_.path(), kIP, ca_.issuing));
  const std::string oldCrt = slurp(certPath()), oldKey = slurp(keyPath());
  auto moved = ensureServerCert(dir_.path(), "10.0.0.5", ca_.issuing);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->certPath, (dir_ / "server-10-0-0-5.crt").string());
  EXPECT_EQ(moved->keyPath, (dir_ / "server-10-0-0-5.key").string());
  EXPECT_EQ(slurp(certPath()), oldCrt);
  EXPECT_EQ(slurp(keyPath()), oldKey);
  ossl::Cert cert = certFromFile(moved->certPath);
  ASSERT_TRUE(cert);
  EXPECT_EQ(altNames(cert.get())[1], std::make_pair(GEN_IPADD, std::string("\x0a\x00\x00\x05", 4)));
}

// A pair the phone could not use, or that would lapse soon, is replaced at the same paths.
TEST_F(ServerCert, UnfitPairIsReplaced) {
  const auto now = nowSeconds();
  const LocalCA sameNameOtherCA = quickCA();
  struct Row {
    std::string name;
    std::function<void()> plantIt;
  } rows[] = {
      {"10 days from expiry", [&] { plant(issued(ca_, now - std::chrono::days{355})); }},
      {"expired", [&] { plant(issued(ca_, now - std::chrono::years{2})); }},
      {"not valid yet", [&] { plant(issued(ca_, now + std::chrono::days{2})); }},
      {"signed by another CA of the same name", [&] { plant(issued(sameNameOtherCA, now)); }},
      {"key of another pair",
       [&] {
         ServerPair a = issued(ca_, now), b = issued(ca_, now);
         plant({a.certDer, b.keyDer});
       }},
      {"key missing",
       [&] {
         plant(issued(ca_, now));
         fs::remove(keyPath());
       }},
      {"certificate under another label",
       [&] {
         ServerPair p = issued(ca_, now);
         plant(p);
         spit(certPath(), encodePEM("TRUSTED CERTIFICATE", p.certDer));
       }},
      {"certificate not DER",
       [&] {
         plant({"junk", issued(ca_, now).keyDer});
       }},
      {"no issuing CA after the certificate",
       [&] {
         ServerPair p = issued(ca_, now);
         plant(p);
         spit(certPath(), encodePEM("CERTIFICATE", p.certDer));
       }},
      {"another issuing CA after the certificate",
       [&] { plant(issued(ca_, now), sameNameOtherCA); }},
      {"the root after the issuing CA",
       [&] {
         plant(issued(ca_, now));
         spit(certPath(), slurp(certPath()) + encodePEM("CERTIFICATE", ca_.der));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.plantIt();
    const std::string plantedCrt = slurp(certPath()), plantedKey = slurp(keyPath());
    const auto before = nowSeconds();
    auto paths = ensureServerCert(dir_.path(), kIP, ca_.issuing);
    ASSERT_TRUE(paths) << paths.error().text;
    EXPECT_NE(slurp(certPath()), plantedCrt);
    EXPECT_NE(slurp(keyPath()), plantedKey);
    EXPECT_EQ(modeOf(keyPath()), 0600);
    ossl::Cert cert = certFromFile(certPath());
    auto key = ossl::parseRsaPrivateKeyDer(readPEM(keyPath(), "RSA PRIVATE KEY"));
    ASSERT_TRUE(cert);
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(cert.get(), key->get()), 1);
    EXPECT_EQ(verifyForAddress(cert.get(), ca_, "127.0.0.1"), X509_V_OK);
    EXPECT_GE(timeOf(X509_get0_notAfter(cert.get())), before + std::chrono::days{360});
  }
}

TEST_F(ServerCert, NewCARenewsThePair) {
  writeCAFiles(dir_.path(), ca_);
  ASSERT_TRUE(ensureServerCert(dir_.path(), kIP, ca_.issuing));
  const std::string oldCrt = slurp(certPath());

  fs::remove(dir_ / kIssuingKeyFile);
  auto ensured = ensureCA(dir_.path());
  ASSERT_TRUE(ensured) << ensured.error().text;
  const LocalCA* fresh = &ensured->ca;
  ASSERT_NE(fresh->der, ca_.der);
  ASSERT_TRUE(ensureServerCert(dir_.path(), kIP, fresh->issuing));

  EXPECT_NE(slurp(certPath()), oldCrt);
  ossl::Cert cert = certFromFile(certPath());
  ASSERT_TRUE(cert);
  EXPECT_EQ(verifyForAddress(cert.get(), *fresh, "127.0.0.1"), X509_V_OK);
  EXPECT_NE(verifyForAddress(cert.get(), ca_, "127.0.0.1"), X509_V_OK);
  Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> akid{static_cast<AUTHORITY_KEYID*>(
      X509_get_ext_d2i(cert.get(), NID_authority_key_identifier, nullptr, nullptr))};
  ASSERT_TRUE(akid);
  EXPECT_EQ(bytesOf(akid->keyid), subjectKeyIdOf(fresh->issuing.cert.get()));
}

TEST_F(ServerCert, IssuingKeyOfAnotherPairFailsOnlyWhenAPairMustBeMade) {
  const IssuingCA broken{ossl::Cert{X509_dup(ca_.issuing.cert.get())},
                         ossl::Pkey{EVP_RSA_gen(2048)}, ca_.issuing.der};

  auto made = ensureServerCert(dir_.path(), kIP, broken);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().text.find("key values mismatch"), std::string::npos) << made.error().text;
  EXPECT_FALSE(fs::exists(certPath()));
  EXPECT_FALSE(fs::exists(keyPath()));

  // A good pair from the real issuing key is still served: only signing needs the key.
  plant(issued(ca_, nowSeconds()));
  EXPECT_TRUE(ensureServerCert(dir_.path(), kIP, broken));
}

TEST_F(ServerCert, MadeOnALeapDayRunsToTheFirstOfMarch) {
  ServerPair pair = issued(ca_, utc(2024, 2, 29, 10, 20, 30));
  auto cert = ossl::parseCertDer(pair.certDer);
  ASSERT_TRUE(cert);
  EXPECT_EQ(timeOf(X509_get0_notBefore(cert->get())), utc(2024, 2, 29, 9, 20, 30));
  EXPECT_EQ(timeOf(X509_get0_notAfter(cert->get())), utc(2025, 3, 1, 10, 20, 30));
}

TEST_F(ServerCert, OnlyDottedIPv4AddressesAreTaken) {
  for (std::string_view bad : {"fe80::1", "192.168.1", "not an address", ""}) {
    EXPECT_FALSE(issueServerCert(ca_.issuing, bad, nowSeconds())) << bad;
    const std::vector<std::string> others{std::string(bad)};
    EXPECT_FALSE(issueServerCert(ca_.issuing, kIP, nowSeconds(), others)) << bad;
  }
}

TEST_F(ServerCert, FailedWriteIsReturned) {
  auto r = ensureServerCert(dir_ / "missing-folder", kIP, ca_.issuing);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("missing-folder"), std::string::npos) << r.error().text;
}

} // namespace
} // namespace zuvo::trust
