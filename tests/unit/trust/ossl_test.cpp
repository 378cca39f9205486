#include "trust/ossl.hpp"
#include "unit/trust/cert_inspect.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>

namespace zuvo::trust::ossl {
namespace {

using zuvo::testing::pkcs1Integers;

// A small key keeps these tests quick; the size plays no part in the encodings.
Pkey smallRsaKey() {
  return Pkey{EVP_RSA_gen(1024)};
}

std::string der(int (*i2d)(const EVP_PKEY*, unsigned char**), const EVP_PKEY* key) {
  unsigned char* data = nullptr;
  const int n = i2d(key, &data);
  std::string out(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n > 0 ? n : 0));
  OPENSSL_free(data);
  return out;
}

std::string pkcs8(const EVP_PKEY* key) {
  Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info{EVP_PKEY2PKCS8(key)};
  unsigned char* data = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &data);
  std::string out(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n > 0 ? n : 0));
  OPENSSL_free(data);
  return out;
}

TEST(Ossl, LastErrorDrainsTheQueueIntoOneLine) {
  ERR_clear_error();
  EXPECT_EQ(lastError(), "");
  EXPECT_FALSE(parseCertDer("not a certificate").has_value());
  auto failed = parseCertDer("\x30\x03\x02\x01\x01");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text.starts_with("parse certificate: ")) << failed.error().text;
  EXPECT_EQ(failed.error().text.find('\n'), std::string::npos);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Ossl, RsaKeyTravelsAsPkcs1) {
  Pkey key = smallRsaKey();
  ASSERT_TRUE(key);
  auto pkcs1 = rsaPrivateKeyDer(key.get());
  ASSERT_TRUE(pkcs1) << pkcs1.error().text;

  // RSAPrivateKey ::= SEQUENCE { version 0, n, e, d, p, q, dP, dQ, qInv }: nine INTEGERs for
  // two primes. PKCS #8 would have an AlgorithmIdentifier SEQUENCE second.
  EXPECT_EQ(pkcs1Integers(*pkcs1), 9);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);

  auto back = parseRsaPrivateKeyDer(*pkcs1);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(EVP_PKEY_eq(back->get(), key.get()), 1);
  EXPECT_EQ(rsaPrivateKeyDer(back->get()), *pkcs1);
}

TEST(Ossl, ParseRsaKeyRefusesOtherForms) {
  Pkey key = smallRsaKey();
  auto pkcs1 = rsaPrivateKeyDer(key.get());
  ASSERT_TRUE(pkcs1);
  struct Row {
    std::string name, bytes;
  } rows[] = {
      {"PKCS #8", pkcs8(key.get())},
      {"RSAPublicKey", der(i2d_PublicKey, key.get())},
      {"SubjectPublicKeyInfo", der(i2d_PUBKEY, key.get())},
      {"trailing byte", *pkcs1 + '\0'},
      {"cut short", pkcs1->substr(0, pkcs1->size() - 1)},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    ASSERT_FALSE(row.bytes.empty() && row.name != "empty") << row.name;
    auto r = parseRsaPrivateKeyDer(row.bytes);
    EXPECT_FALSE(r.has_value()) << row.name;
    EXPECT_EQ(ERR_peek_error(), 0u) << row.name;
  }
}

TEST(Ossl, RsaKeyDerRefusesOtherKeyTypes) {
  Pkey ec{EVP_EC_gen("P-256")};
  ASSERT_TRUE(ec);
  EXPECT_FALSE(rsaPrivateKeyDer(ec.get()).has_value());
}

} // namespace
} // namespace zuvo::trust::ossl
