/*
 * Turns certificates and RSA private keys into DER bytes and back, and gathers OpenSSL's queued
 * errors into the text of a failed Result. Both parsers compare what OpenSSL consumed with the
 * input's length before they hand out an object. Failures that OpenSSL may have explained go
 * through failWith, which empties the queue by way of lastError. A returned string that holds a
 * private key is the caller's to wipe.
 */
#include "trust/ossl.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>

#include <array>

namespace zuvo::trust::ossl {
namespace {

using EncoderCtx = Owned<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>;
using DecoderCtx = Owned<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;

// The structure OpenSSL's providers call "type-specific" is, for RSA, PKCS #1 RSAPrivateKey.
constexpr const char* kPkcs1 = "type-specific";

// Frees the elements along with the stack, in the one-argument form that Owned is given here.
void freeSequence(ASN1_SEQUENCE_ANY* s) {
  sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free);
}

// OpenSSL's type-specific RSA decoder also takes PKCS #8, so the shape is checked first:
// RSAPrivateKey opens with two INTEGERs (version, modulus) where PKCS #8 has an
// AlgorithmIdentifier SEQUENCE second.
bool looksLikePkcs1(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // Only the shape of the outer sequence matters here; bytes after it are left for
  // parseRsaPrivateKeyDer to refuse.
  Owned<ASN1_SEQUENCE_ANY, freeSequence> seq{
      d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()))};
  return seq && sk_ASN1_TYPE_num(seq.get()) >= 2 &&
         ASN1_TYPE_get(sk_ASN1_TYPE_value(seq.get(), 0)) == V_ASN1_INTEGER &&
         ASN1_TYPE_get(sk_ASN1_TYPE_value(seq.get(), 1)) == V_ASN1_INTEGER;
}

} // namespace

std::string lastError() {
  std::string out;
  std::array<char, 256> buf{};
  // ERR_get_error removes the entry it returns, so the loop ends with an empty queue.
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    ERR_error_string_n(e, buf.data(), buf.size());
    if (!out.empty())
      out += "; ";
    out += buf.data();
  }
  return out;
}

std::unexpected<Error> failWith(std::string_view what) {
  std::string text(what);
  if (std::string detail = lastError(); !detail.empty())
    text += ": " + detail;
  return fail(std::move(text));
}

void wipe(std::string& secret) {
  // Unlike a plain memset, OPENSSL_cleanse is not optimised away; it must run before clear, which
  // sets the size to 0.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

Result<Cert> parseCertDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  Cert cert{d2i_X509(nullptr, &p, static_cast<long>(der.size()))};
  if (!cert)
    return failWith("parse certificate");
  if (p != end)
    return fail("parse certificate: trailing data after the certificate");
  return cert;
}

Result<std::string> certDer(X509* cert) {
  // With a null output i2d_X509 only reports the length. The second call writes the bytes and
  // moves p past them, so p is a separate pointer.
  const int n = i2d_X509(cert, nullptr);
  if (n <= 0)
    return failWith("encode certificate");
  std::string der(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(cert, &p) != n)
    return failWith("encode certificate");
  return der;
}

Result<Pkey> parseRsaPrivateKeyDer(std::string_view der) {
  if (!looksLikePkcs1(der))
    return failWith("parse RSA private key: not PKCS #1 RSAPrivateKey");
  EVP_PKEY* raw = nullptr;
  // Asking for the private key alone keeps an RSAPublicKey from passing as a key pair.
  DecoderCtx ctx{OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", kPkcs1, "RSA",
                                               OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr)};
  if (!ctx)
    return failWith("parse RSA private key");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // The decoder lowers left by what it consumed, so a remainder means extra bytes behind the key.
  std::size_t left = der.size();
  const int ok = OSSL_DECODER_from_data(ctx.get(), &p, &left);
  // Taking ownership before the checks lets each return below free the key.
  Pkey key{raw};
  if (ok != 1 || !key)
    return failWith("parse RSA private key");
  if (left != 0)
    return fail("parse RSA private key: trailing data after the key");
  return key;
}

Result<std::string> rsaPrivateKeyDer(const EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA") != 1)
    return fail("encode RSA private key: not an RSA key");
  EncoderCtx ctx{
      OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "DER", kPkcs1, nullptr)};
  // A context can be created even when no encoder fits the key and format, so the count is checked
  // too.
  if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0)
    return failWith("encode RSA private key");
  unsigned char* data = nullptr;
  std::size_t len = 0;
  if (OSSL_ENCODER_to_data(ctx.get(), &data, &len) != 1)
    return failWith("encode RSA private key");
  std::string der(reinterpret_cast<const char*>(data), len);
  // Because data was null, the encoder allocated this buffer itself; der is a separate copy and
  // stays intact when it is cleared.
  OPENSSL_clear_free(data, len); // a private key
  return der;
}

} // namespace zuvo::trust::ossl
