// Whole-file reads and writes, on top of File so that both systems share one way of doing them.
#include "platform/platform.hpp"

namespace zuvo::platform {

Result<std::string> readWholeFile(const std::filesystem::path& p) {
  auto f = File::open(p, File::Mode::Read);
  if (!f)
    return std::unexpected(f.error());
  std::string out;
  // The size is a hint only: the file may grow or shrink while it is read.
  if (auto st = f->stat(); st && st->size > 0)
    out.reserve(static_cast<std::size_t>(st->size));
  char buf[64 * 1024];
  for (;;) {
    auto n = f->readAt(static_cast<std::int64_t>(out.size()), buf);
    if (!n)
      return std::unexpected(n.error());
    if (*n == 0)
      break;
    out.append(buf, *n);
  }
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
