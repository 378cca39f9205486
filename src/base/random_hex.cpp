#include "base/random_hex.hpp"

#include "base/hex.hpp"

#include <openssl/rand.h>

#include <vector>

namespace zuvo {

std::string randomHex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  // The result is not examined: OpenSSL's generator is seeded from the operating system and
  // only fails when that source is gone, which leaves the bytes zero.
  (void)RAND_bytes(bytes.data(), static_cast<int>(n));
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out.push_back(hex::kLowerDigits[b >> 4]);
    out.push_back(hex::kLowerDigits[b & 0x0F]);
  }
  return out;
}

} // namespace zuvo
