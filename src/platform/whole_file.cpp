// Whole-file reads and writes, on top of File so that both systems share one way of doing them.
#include "platform/platform.hpp"

#include <algorithm>
#include <span>

namespace zuvo::platform {

Result<std::string> readWholeFile(const std::filesystem::path& p) {
  auto f = File::open(p, File::Mode::Read);
  if (!f)
    return std::unexpected(f.error());
  // The bytes go straight into the result, with room for one more than the size: the read that
  // finds the end needs no growth, so a private key's file leaves no copy of itself behind in a
  // buffer or a freed allocation, and the caller's wipe of the result reaches every byte. The
  // size is a hint only: the file may grow or shrink while it is read (files under /proc report
  // none).
  std::size_t room = 4096;
  if (auto st = f->stat(); st && st->size > 0)
    room = std::max(room, static_cast<std::size_t>(st->size) + 1);
  std::string out(room, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size())
      out.resize(out.size() * 2);
    auto n = f->readAt(static_cast<std::int64_t>(filled), std::span<char>(out).subspan(filled));
    if (!n)
      return std::unexpected(n.error());
    if (*n == 0)
      break;
    filled += *n;
  }
  out.resize(filled);
  return out;
}

Result<void> writeWholeFile(const std::filesystem::path& p, std::string_view bytes, int mode) {
  auto f = File::open(p, File::Mode::ReadWriteTruncate, mode);
  if (!f)
    return std::unexpected(f.error());
  // A key rewritten over a file that someone made readable must not stay readable.
  if (auto m = f->setMode(mode); !m)
    return m;
  if (auto w = f->writeAt(0, bytes); !w)
    return w;
  // A failed close can be the first report of a failed write (full disk on a network share).
  return f->close();
}

} // namespace zuvo::platform
