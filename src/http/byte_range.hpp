// The Range request header in the unit "bytes".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::http {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  // "bytes 0-99/1000"
  std::string contentRange(std::int64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeError {
  invalid,   // malformed, or another unit
  noOverlap, // well formed, but no range holds a byte of the content
};

// The ranges of the header for content of the given size, in the order asked, clipped to the
// content: "a-b", open "a-" and suffix "-n". Ranges that start past the end, and zero-length
// suffixes, are dropped; if nothing remains the error is noOverlap. An empty header gives no
// ranges.
std::expected<std::vector<ByteRange>, RangeError> parseRange(std::string_view header,
                                                             std::int64_t size);

} // namespace zuvo::http
