/*
 * Hands over to OpenSSL's own cleanup for the calling thread.
 */
#include "http/thread_crypto.hpp"

#include <openssl/crypto.h>

namespace zuvo::http {

void releaseThreadCrypto() {
  OPENSSL_thread_stop();
}

} // namespace zuvo::http
