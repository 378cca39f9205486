/*
 * Reads an offset in two steps: the sign is taken off, then the digits are read as an unsigned
 * magnitude that is clamped to the signed range.
 */
#include "uploads/offset.hpp"

#include <limits>
#include <optional>

namespace zuvo::uploads {
namespace {

constexpr std::uint64_t kMaxUint = std::numeric_limits<std::uint64_t>::max();

// Unsigned decimal digits: nullopt when malformed, kMaxUint once the value overflows.
std::optional<std::uint64_t> parseDigits(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap unnoticed: after
    // 1844674407370955161 a 5 still fits, while a 6 lowers the bound to 1844674407370955160 and
    // overflows.
    if (n > (kMaxUint - d) / 10)
      return kMaxUint;
    n = n * 10 + d;
  }
  return n;
}

} // namespace

std::int64_t parseOffset(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::optional<std::uint64_t> n = parseDigits(s);
  if (!n)
    return 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63; // the magnitude of the smallest
  if (!negative)
    return *n >= kLimit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(*n);
  // Takes 2^63 itself too, so the cast and negation below stay in range.
  if (*n >= kLimit)
    return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*n);
}

} // namespace zuvo::uploads
