#include "uploads/claim.hpp"

#include "platform/platform.hpp"
#include "uploads/naming.hpp"

#include <vector>

namespace zuvo::uploads {
namespace {

bool isTaken(const Error& e) {
  return e.code == std::errc::file_exists;
}

enum class Claim { Done, Taken, Failed };

// Copies `from` into a new file at `to`. The partial file is opened first and the destination
// made even when that failed, so a retry always finds the failed name taken and moves on.
Claim copyInto(const std::filesystem::path& from, const std::filesystem::path& to) {
  using platform::File;
  auto in = File::open(from, File::Mode::Read);
  auto out = File::open(to, File::Mode::CreateExclusive, 0666);
  if (!out)
    return isTaken(out.error()) ? Claim::Taken : Claim::Failed;
  if (!in)
    return Claim::Failed;
  std::vector<char> buf(kCopyBuffer);
  for (std::int64_t at = 0;;) {
    const auto n = in->readAt(at, buf);
    if (!n)
      return Claim::Failed;
    if (*n == 0)
      break;
    if (!out->writeAt(at, std::string_view(buf.data(), *n)))
      return Claim::Failed;
    at += static_cast<std::int64_t>(*n);
  }
  // The copy must be on storage before the partial file it replaces is removed. A failed close
  // can be the first news of a failed write (a full disk, a network share).
  if (!out->flushData() || !out->close())
    return Claim::Failed;
  (void)in->close();
  return Claim::Done;
}

} // namespace

MoveSteps defaultMoveSteps() {
  return {.choose = freeNameFrom, .rename = platform::renameNoReplace};
}

Result<std::filesystem::path> moveToFreeName(const std::filesystem::path& from,
                                             const std::filesystem::path& folder,
                                             std::string_view name, const MoveSteps& steps) {
  // The bytes reach storage before the name moves, so that a power cut never leaves a received
  // file under its new name without them. Each chunk flushed its own bytes already; this covers
  // those of a chunk cut short by a crash of the agent rather than of the PC.
  {
    auto file = platform::File::open(from, platform::File::Mode::WriteExisting);
    if (!file)
      return std::unexpected(std::move(file.error()));
    if (auto flushed = file->flushData(); !flushed)
      return std::unexpected(std::move(flushed.error()));
  }
  // Then the new name itself. It is in place whatever the flush says: answering with a failure
  // would make the phone send the whole file again, so a failed flush of the folder is not
  // reported.
  const auto settled = [&folder](std::filesystem::path to) {
    (void)platform::flushFolder(folder);
    return to;
  };
  std::int64_t next = 1;
  for (int attempt = 0; attempt < kMaxClaims; ++attempt) {
    auto free = steps.choose(folder, name, next);
    if (!free)
      return std::unexpected(std::move(free.error()));
    const std::filesystem::path& to = free->path;
    // Should the name turn out taken (another finish claimed it meanwhile, or something has it
    // that the search could not see), the next search starts past it.
    next = free->number + 1;
    const auto moved = steps.rename(from, to);
    if (moved)
      return settled(to);
    if (isTaken(moved.error()))
      continue;
    switch (copyInto(from, to)) {
    case Claim::Done: {
      auto kept = settled(to);
      (void)platform::removeFile(from);
      return kept;
    }
    case Claim::Taken:
      continue;
    case Claim::Failed:
      return fail("copy into " + platform::pathToUtf8(to) + " failed");
    }
  }
  return fail("every free name for " + std::string(name) + " was taken before it was claimed");
}

} // namespace zuvo::uploads
