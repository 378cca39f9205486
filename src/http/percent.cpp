/*
 * Turns bytes into "%XX" escapes and back in one pass each way, so decoded output is not decoded
 * again: "%2541" gives "%41".
 */
#include "http/percent.hpp"

#include "base/hex.hpp"

namespace zuvo::http {

std::string percentEncode(std::string_view s, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // A plain char may be signed, and a byte from 0x80 up would then index the digit table below
    // zero.
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex::kUpperDigits[c >> 4];
      out += hex::kUpperDigits[c & 0x0f];
    }
  }
  return out;
}

Result<std::string> percentDecode(std::string_view s, Plus plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus == Plus::Space) {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else {
      // Both digits must lie inside s, so a "%4" at its end fails; "%2F" gives 2 * 16 + 15 = 47, a
      // "/".
      const int hi = i + 2 < s.size() ? hex::digitValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hex::digitValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        return fail("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

} // namespace zuvo::http
