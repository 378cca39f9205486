/*
 * Converts between UTF-8 bytes and code points, one at a time: the lead byte fixes the length and
 * the smallest value allowed, and the size of a code point picks its encoded form.
 */
#include "base/utf8.hpp"

namespace zuvo::utf8 {

// `at` must lie inside s, since the lead byte is read before any length check.
Rune decode(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80)
    return {b0, 1, true};
  const Rune bad{kReplacement, 1, false};
  std::size_t need = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, value = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, value = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, value = b0 & 0x07u, min = 0x10000;
  } else {
    return bad;
  }
  // The last byte needed is at index at + need, so equality already means truncated.
  if (at + need >= s.size())
    return bad;
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80)
      return bad;
    // Six bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (b & 0x3Fu);
  }
  // min catches overlong forms: E0 80 80 yields 0, below 0x800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return bad;
  return {value, need + 1, true};
}

void append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

} // namespace zuvo::utf8
