// UTF-8 validity, shared by the JSON writer and reader so that both replace the same bytes: a
// byte that starts no well-formed sequence is one bad byte, and each becomes one U+FFFD.
#pragma once

#include "base/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo::json::detail {

// The length (2 to 4) of the well-formed multi-byte sequence at s[i], or 0 when the byte there
// starts none: a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, or a sequence cut short. s[i] must be 0x80 or above.
inline std::size_t runeLength(std::string_view s, std::size_t i) {
  const utf8::Rune rune = utf8::decode(s, i);
  return rune.valid ? rune.width : 0;
}

// s with every byte that starts no well-formed sequence replaced by U+FFFD, as strings are taken
// in.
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
