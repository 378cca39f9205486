// UTF-8 validity as Go's utf8.DecodeRune sees it, shared by the JSON writer and reader: a bad
// sequence counts as one bad byte, so each such byte becomes one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo::json::detail {

// The length (2 to 4) of the well-formed multi-byte sequence at s[i], or 0 when the byte there
// starts none: a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, or a sequence cut short. s[i] must be 0x80 or above.
inline std::size_t runeLength(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b0 = at(0);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF; // the range allowed for the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0)
      lo = 0xA0; // overlong below
    if (b0 == 0xED)
      hi = 0x9F; // surrogates above
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0)
      lo = 0x90; // overlong below
    if (b0 == 0xF4)
      hi = 0x8F; // beyond U+10FFFF above
  } else {
    return 0;
  }
  if (s.size() - i < n || at(1) < lo || at(1) > hi)
    return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (at(k) < 0x80 || at(k) > 0xBF)
      return 0;
  return n;
}

// s with every byte that starts no well-formed sequence replaced by U+FFFD, as Go's decoder
// takes strings in.
inline std::string toValidUtf8(std::string s) {
  std::size_t i = 0;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) < 0x80 || runeLength(s, i) != 0))
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : runeLength(s, i);
  if (i == s.size())
    return s;
  std::string out(s, 0, i);
  out.reserve(s.size() + 16);
  while (i < s.size()) {
    std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : runeLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out;
}

} // namespace zuvo::json::detail
