// Hexadecimal digits, written out and read back: percent-escapes, JSON's \u escapes, chunk sizes,
// tokens and identifiers.
#pragma once

namespace zuvo::hex {

// The digits by value. Lower case wherever the format leaves the case open; upper case for
// percent-escapes (the form URL normalisation prefers) and for the UUIDs of the setup profile.
inline constexpr char kLowerDigits[] = "0123456789abcdef";
inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case, or -1.
constexpr int digitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace zuvo::hex
