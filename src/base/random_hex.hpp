#pragma once

#include <cstddef>
#include <string>

namespace zuvo {

// n bytes from the system's cryptographic random source, as 2n lower-case hexadecimal digits,
// high nibble first. Used for the access token (18 bytes) and offered-file ids (12 bytes).
std::string randomHex(std::size_t n);

} // namespace zuvo
