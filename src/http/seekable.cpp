/*
 * Serves reads from memory by clamping each one to the bytes left after the offset.
 */
#include "http/seekable.hpp"

#include <algorithm>
#include <cstring>

namespace zuvo::http {

Result<std::size_t> SeekableBytes::readAt(std::int64_t offset, std::span<char> buf) {
  if (offset < 0)
    return fail("negative offset");
  if (offset >= size())
    return 0;
  const auto from = static_cast<std::size_t>(offset);
  // Here offset is below size(), so the subtraction cannot wrap.
  const std::size_t n = std::min(buf.size(), bytes_.size() - from);
  std::memcpy(buf.data(), bytes_.data() + from, n);
  return n;
}

} // namespace zuvo::http
