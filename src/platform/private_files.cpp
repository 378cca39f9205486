// Files that hold private keys: written for their owner alone, and removed without leaving the
// key's bytes behind where the file system writes in place.
#include "platform/platform.hpp"

#include <algorithm>

namespace zuvo::platform {

Result<void> writeOwnerOnlyFile(const std::filesystem::path& p, std::string_view bytes) {
  auto f = File::open(p, File::Mode::ReadWriteTruncate, 0600);
  if (!f)
    return std::unexpected(f.error());
  // Empty now, and the owner's alone before the key goes in: a file that someone had made
  // readable, or that inherited a wide access list, never shows the new key to others.
  if (auto r = restrictToOwner(p); !r)
    return r;
  if (auto w = f->writeAt(0, bytes); !w)
    return w;
  return f->close();
}

Result<void> wipeAndRemove(const std::filesystem::path& file) {
  auto st = statNoFollow(file);
  if (!st)
    return std::unexpected(st.error());
  Result<void> wiped;
  if (st->isRegular) {
    wiped = [&]() -> Result<void> {
      auto f = File::open(file, File::Mode::WriteExisting);
      if (!f)
        return std::unexpected(f.error());
      auto size = f->stat();
      if (!size)
        return std::unexpected(size.error());
      const std::string zeros(std::size_t{64} * 1024, '\0');
      for (std::int64_t at = 0; at < size->size;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(size->size - at, static_cast<std::int64_t>(zeros.size())));
        if (auto w = f->writeAt(at, std::string_view(zeros).substr(0, n)); !w)
          return w;
        at += static_cast<std::int64_t>(n);
      }
      // The zeros on the device before the name goes: a power cut in between must not leave
      // the key's bytes in blocks that no file owns any more.
      if (auto flushed = f->flushData(); !flushed)
        return flushed;
      return f->close();
    }();
  }
  if (auto removed = removeFile(file); !removed)
    return wiped ? removed : wiped;
  (void)flushFolder(file.parent_path()); // the removal lasts; its failure changes nothing here
  return wiped;
}

} // namespace zuvo::platform
