// Moving a finished upload into the received folder without ever taking the place of a file
// that is there. uniquePath only looks, so two finishes with the same name can both be told the
// same free name: the move refuses to replace, and the one that finds the name taken after all
// chooses again, from the next number on, so that a name the search cannot see as taken is
// never chosen twice. Where a rename cannot do the move (another volume), the bytes are copied
// into a destination that is created exclusively, with the same rule.
#pragma once

#include "base/result.hpp"
#include "uploads/naming.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace zuvo::uploads {

// Chunk bodies and the copy at finish stream through a buffer of this size. Small enough that
// the buffer and the page-cache pages a write fills stay in the core's cache, where larger writes
// cost more CPU per byte (bench/RESULTS.md has the figures).
inline constexpr std::size_t kCopyBuffer = 64 << 10;

// How often a name may turn out taken between choosing and claiming it before the finish gives
// up. Each loss means another request claimed that name in the meantime.
inline constexpr int kMaxClaims = 100;

// The steps of a move, replaceable so that tests can stage a race or a move across volumes.
struct MoveSteps {
  // Chooses a free path for the name in the folder from the candidate numbered `from` on
  // (freeNameFrom).
  std::function<Result<FreeName>(const std::filesystem::path&, std::string_view, std::int64_t)>
      choose;
  // Renames without replacing; fails with std::errc::file_exists when the target exists
  // (platform::renameNoReplace).
  std::function<Result<void>(const std::filesystem::path&, const std::filesystem::path&)> rename;
};
MoveSteps defaultMoveSteps();

// Moves `from` to a free name in the folder and gives the path it now has, durably: the file's
// bytes are flushed to storage before the move (a failure there is returned and moves nothing),
// and the folder after it (a failure there is not reported, since the file is in place). When
// the rename fails for another reason than a taken name, the file is copied, streaming, into a
// destination created exclusively with permission bits 0666 and flushed, and `from` is removed
// afterwards (a failure to remove it is not reported). A copy that fails leaves `from` in place
// and the destination with what was written into it; a later attempt chooses a new name, since
// that one now exists.
Result<std::filesystem::path> moveToFreeName(const std::filesystem::path& from,
                                             const std::filesystem::path& folder,
                                             std::string_view name,
                                             const MoveSteps& steps = defaultMoveSteps());

} // namespace zuvo::uploads
