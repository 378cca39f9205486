// OpenSSL handles owned through zuvo::Owned, and the few conversions every certificate step needs.
// OpenSSL only ever sees bytes in memory: our file layer reads and writes the files, because on
// Windows OpenSSL would open a path in the ANSI code page and miss a user folder like "José".
#pragma once

#include "base/owned.hpp"
#include "base/result.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <string_view>

namespace zuvo::trust::ossl {

using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;
using Ext = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Name = Owned<X509_NAME, X509_NAME_free>;
using Bignum = Owned<BIGNUM, BN_free>;
using Integer = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;

// Drains OpenSSL's error queue into one line ("" when it is empty), oldest error first, so the
// queue never leaks into the next operation's report.
std::string lastError();

// "what: OpenSSL's text", or "what" alone when OpenSSL queued nothing.
std::unexpected<Error> failWith(std::string_view what);

// Overwrites the bytes (a private key's DER or PEM) before their memory is given back.
void wipe(std::string& secret);

// X.509 certificate DER <-> parsed form. Parsing takes the whole input: trailing bytes fail.
Result<Cert> parseCertDer(std::string_view der);
Result<std::string> certDer(X509* cert);

// An RSA private key as PKCS #1 RSAPrivateKey DER (not PKCS #8), in both directions.
Result<Pkey> parseRsaPrivateKeyDer(std::string_view der);
Result<std::string> rsaPrivateKeyDer(const EVP_PKEY* key);

} // namespace zuvo::trust::ossl
