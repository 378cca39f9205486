// How the names a phone sends reach the disk: upload identifiers become file stems in the
// partial folder, file names become one plain element of the received folder, and a finished
// upload never takes the place of a file that is already there.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zuvo::uploads {

// Keeps ASCII letters, digits, "-" and "_" (at most 80 of them); "" means no usable identifier.
// The identifier names the upload's files in the partial folder ("<id>.json", "<id>.part"), so
// where names of devices are reserved one that names a device gets "_" in front, by the rule
// of received names (avoidDeviceName): "CON" would otherwise open the console, not a file.
std::string cleanUploadID(std::string_view id, bool devicesReserved);

// The last element of the name by Windows path rules (both separators, drive, share and device
// volume parts), with control characters and the nine characters Windows forbids replaced by
// "_" and invalid UTF-8 by U+FFFD; "archivo" when nothing is left. The same on every platform.
std::string cleanName(std::string_view name);

// Where names of devices are reserved (Windows: pass platform::reservedDeviceNames()), a name
// whose part before the first dot, trailing spaces aside, is CON, PRN, AUX, NUL, COM0 to COM9,
// LPT0 to LPT9 or COM/LPT with a superscript 1, 2 or 3, in any case, gets "_" in front: writing
// to "NUL.jpg" would send the phone's file into a device and still report success. Elsewhere,
// and for every other name, the name is returned unchanged.
std::string avoidDeviceName(std::string_view name, bool devicesReserved);

// Splits a name at its last "." after the last separator: archive.tar.gz -> archive.tar, .gz.
std::pair<std::string, std::string> splitExtension(std::string_view name);

// The first free destination in the folder: the name itself, else "stem (2).ext",
// "stem (3).ext", ... A name counts as free only when nothing at all has it: a link counts as
// taken even when its target is gone, since no move may replace it. Gives up after
// kMaxCandidates names, or at the first status query that fails for another reason than
// not-found (access refused, a name too long for the file system).
inline constexpr int kMaxCandidates = 10000;
Result<std::filesystem::path> uniquePath(const std::filesystem::path& folder,
                                         std::string_view name);

// A free destination and its place in the search: 1 for the name itself, n for "stem (n).ext".
struct FreeName {
  std::filesystem::path path;
  std::int64_t number = 1;
};
// The search of uniquePath from the candidate numbered `from` on, so that a caller who lost a
// name it was given goes on past it instead of being given the same name again.
Result<FreeName> freeNameFrom(const std::filesystem::path& folder, std::string_view name,
                              std::int64_t from);

// The folder joined with the name and cleaned lexically, so "." and ".." never leave the folder
// unnoticed: they name the folder itself or its parent, which exist and so count as taken.
std::filesystem::path joinClean(const std::filesystem::path& folder, std::string_view name);

} // namespace zuvo::uploads
