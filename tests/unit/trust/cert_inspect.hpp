// Reading certificates back in the trust tests, through OpenSSL's parsers rather than the code
// that made them.
#pragma once

#include "base/owned.hpp"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::testing {

using namespace std::chrono_literals;

struct ExtInfo {
  int nid;
  bool critical;
  bool operator==(const ExtInfo&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const ExtInfo& e) {
  return o << OBJ_nid2sn(e.nid) << (e.critical ? " (critical)" : "");
}

// Every extension in the order of the certificate.
inline std::vector<ExtInfo> extensions(const X509* cert) {
  std::vector<ExtInfo> out;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    out.push_back(
        {OBJ_obj2nid(X509_EXTENSION_get_object(ext)), X509_EXTENSION_get_critical(ext) == 1});
  }
  return out;
}

// (short name, UTF-8 value) of each RDN in order.
inline std::vector<std::pair<std::string, std::string>> nameEntries(const X509_NAME* name) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    out.emplace_back(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))),
                     std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                                 static_cast<std::size_t>(ASN1_STRING_length(v))));
  }
  return out;
}

// The key usage bits that are set, as RFC 5280 numbers them.
inline std::vector<int> keyUsageBits(X509* cert) {
  Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> bits{
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr))};
  std::vector<int> out;
  for (int i = 0; bits && i < 16; ++i)
    if (ASN1_BIT_STRING_get_bit(bits.get(), i) == 1)
      out.push_back(i);
  return out;
}

inline std::chrono::sys_seconds timeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1)
    return {};
  using namespace std::chrono;
  const sys_days date{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                      day{static_cast<unsigned>(tm.tm_mday)}};
  return date + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

inline std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0,
                                    int ss = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

inline std::chrono::sys_seconds nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

inline std::string bytesOf(const ASN1_STRING* s) {
  if (s == nullptr)
    return {};
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
          static_cast<std::size_t>(ASN1_STRING_length(s))};
}

// SHA-1 over the subjectPublicKey bits, computed by OpenSSL's own routine.
inline std::string publicKeySha1(const X509* cert) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (X509_pubkey_digest(cert, EVP_sha1(), md.data(), &len) != 1)
    return {};
  return {reinterpret_cast<const char*>(md.data()), len};
}

inline std::string subjectKeyIdOf(X509* cert) {
  return bytesOf(X509_get0_subject_key_id(cert));
}

inline unsigned long publicExponent(const EVP_PKEY* key) {
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1)
    return 0;
  const unsigned long v = BN_get_word(e);
  BN_free(e);
  return v;
}

inline int serialBits(const X509* cert) {
  Owned<BIGNUM, BN_free> bn{ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)};
  return bn && BN_is_negative(bn.get()) == 0 ? BN_num_bits(bn.get()) : -1;
}

inline std::string serialHex(const X509* cert) {
  Owned<BIGNUM, BN_free> bn{ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)};
  char* hex = bn ? BN_bn2hex(bn.get()) : nullptr;
  std::string out = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  return out;
}

// A stack of certificates that does not own them (the untrusted ones handed to a verification).
inline void freeCertStack(STACK_OF(X509) * s) {
  sk_X509_free(s);
}
using CertStack = Owned<STACK_OF(X509), freeCertStack>;

inline void freeSequence(ASN1_SEQUENCE_ANY* s) {
  sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free);
}

// How many INTEGERs the DER SEQUENCE holds when it holds nothing else and its first one (the
// version) is 0; -1 otherwise. A two-prime PKCS #1 RSAPrivateKey has nine.
inline int pkcs1Integers(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Owned<ASN1_SEQUENCE_ANY, freeSequence> seq{
      d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()))};
  if (!seq || reinterpret_cast<const char*>(p) != der.data() + der.size())
    return -1;
  for (int i = 0; i < sk_ASN1_TYPE_num(seq.get()); ++i)
    if (ASN1_TYPE_get(sk_ASN1_TYPE_value(seq.get(), i)) != V_ASN1_INTEGER)
      return -1;
  if (sk_ASN1_TYPE_num(seq.get()) == 0 ||
      ASN1_INTEGER_get(sk_ASN1_TYPE_value(seq.get(), 0)->value.integer) != 0)
    return -1;
  return sk_ASN1_TYPE_num(seq.get());
}

// No headers, every Base64 line 64 characters but the last, every line ending in a line feed.
inline void expectPemLayout(const std::string& text, const std::string& label) {
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text.starts_with("-----BEGIN " + label + "-----\n")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("\n-----END " + label + "-----\n"));
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "line " << i;
    if (i + 2 < lines.size())
      EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
    else
      EXPECT_LE(lines[i].size(), 64u);
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
}

} // namespace zuvo::testing
