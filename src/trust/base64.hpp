// Standard Base64 (RFC 4648 section 4, with padding), for PEM bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvo::trust {

std::string base64Encode(std::string_view bytes);
// Strict: the length is a multiple of 4, only the alphabet, "=" only as final padding.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace zuvo::trust
