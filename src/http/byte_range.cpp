/*
 * Parses a Range header into start and length pairs, and formats one pair for the reply. The list
 * is split at commas, and each item is clipped to the content before it is kept or dropped. Bad
 * syntax in one item rejects the whole header, while an item outside the content is only left out.
 */
#include "http/byte_range.hpp"

#include "http/header.hpp"
#include "http/text.hpp"

#include <limits>
#include <optional>

namespace zuvo::http {

std::string ByteRange::contentRange(std::int64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size);
}

namespace {

// Decimal digits only (no sign, no spaces), within int64.
std::optional<std::int64_t> parseCount(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined.
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10)
      return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

} // namespace

std::expected<std::vector<ByteRange>, RangeError> parseRange(std::string_view header,
                                                             std::int64_t size) {
  std::vector<ByteRange> ranges;
  if (header.empty())
    return ranges;
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !equalsIgnoreCase(header.substr(0, kUnit.size()), kUnit))
    return std::unexpected(RangeError::invalid);
  std::string_view rest = header.substr(kUnit.size());
  bool dropped = false;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trimSpace(rest.substr(0, comma));
    if (!item.empty()) {
      const std::size_t dash = item.find('-');
      if (dash == std::string_view::npos)
        return std::unexpected(RangeError::invalid);
      const std::string_view first = trimSpace(item.substr(0, dash));
      const std::string_view last = trimSpace(item.substr(dash + 1));
      ByteRange r;
      if (first.empty()) { // suffix: the last n bytes
        const auto n = parseCount(last);
        if (!n)
          return std::unexpected(RangeError::invalid);
        // With size 1000, "-200" gives start 800 and length 200; "-5000" takes all 1000 bytes.
        const std::int64_t take = *n < size ? *n : size;
        r = {size - take, take};
      } else {
        const auto start = parseCount(first);
        if (!start)
          return std::unexpected(RangeError::invalid);
        if (last.empty()) {
          // A start past the end makes the length zero or negative, which the check below drops.
          r = {*start, size - *start};
        } else {
          const auto end = parseCount(last);
          if (!end || *end < *start)
            return std::unexpected(RangeError::invalid);
          // The end is inclusive: with size 1000, "900-2000" gives 999 - 900 + 1 = 100.
          r = {*start, (*end < size ? *end : size - 1) - *start + 1};
        }
      }
      if (r.start >= size || r.length <= 0)
        dropped = true; // holds no byte of the content
      else
        ranges.push_back(r);
    }
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  // With only empty items, as in "bytes=,", nothing was dropped and the result is an empty list,
  // as for no header.
  if (ranges.empty() && dropped)
    return std::unexpected(RangeError::noOverlap);
  return ranges;
}

} // namespace zuvo::http
