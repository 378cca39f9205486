// Uploads that were never finished would keep their bytes in the partial folder for ever. At
// start-up, before any request can touch them, those left alone for more than a week go.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zuvo::uploads {

// An upload whose record and data have both been unchanged this long is abandoned. A chunk
// changes only the data and a start only the record, so an upload that moved at all within the
// week stays, and still resumes.
inline constexpr std::int64_t kAbandonedAfterSeconds = 7 * 24 * 60 * 60;

struct Removed {
  int uploads = 0;        // uploads whose files were removed
  std::int64_t bytes = 0; // the sizes of those files together
};

// Removes the record ("<id>.json") and the partial data file ("<id>.part") of every upload in
// the partial folder whose existing files were all last changed more than
// kAbandonedAfterSeconds before `nowUnix`, the record first. A file without its partner counts
// as an upload of its own. Only regular files named by a clean identifier are looked at; other
// files, folders and links stay. Nothing is reported: what cannot be removed stays until the
// next start.
Removed removeAbandoned(const std::filesystem::path& partialDir, std::int64_t nowUnix);

} // namespace zuvo::uploads
