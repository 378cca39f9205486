// Content that can be read at any offset, so ranges are served by seeking and nothing needs to
// be held whole in memory: a file on disk, or bytes compiled into the program.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zuvo::http {

class Seekable {
public:
  virtual ~Seekable() = default;
  // Reads up to buf.size() bytes starting at offset. Fewer bytes only at the end of the content;
  // 0 at or past the end.
  virtual Result<std::size_t> readAt(std::int64_t offset, std::span<char> buf) = 0;
};

// Bytes already in memory; the view must outlive the object.
class SeekableBytes final : public Seekable {
public:
  explicit SeekableBytes(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buf) override;
  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

private:
  std::string_view bytes_;
};

} // namespace zuvo::http
