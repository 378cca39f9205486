// UTF-8 decoding with the usual replacement rule: a byte that does not start a valid sequence
// (bad lead byte, truncated, overlong, surrogate, above U+10FFFF) decodes as U+FFFD, width 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;
  std::size_t width; // bytes consumed, at least 1
  bool valid;
};

Rune decode(std::string_view s, std::size_t at);
void append(std::string& out, char32_t rune);

} // namespace zuvo::utf8
