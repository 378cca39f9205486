// Paths as the Windows file functions get them. Without the extended-length form ("\\?\C:\..."),
// CreateFileW, MoveFileExW and the rest refuse any path of MAX_PATH (260) characters or more,
// and CreateDirectoryW anything over 248, unless the machine has opted in to long paths: a file
// picked from a deep folder or a long received name would then fail where shorter ones work.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zuvo::platform::win {

// The extended-length form of a full path with "\" separators, as GetFullPathNameW gives it:
// C:\x -> \\?\C:\x and \\host\share\x -> \\?\UNC\host\share\x. A path in a device form already
// (\\?\, \\.\, \??\) and anything that is not such a full path stay as they are.
std::wstring extendedLengthForm(std::wstring_view fullPath);

// The path made full by the system's own rules first (the current folder for a relative path,
// "/" as "\", "." and ".." resolved, trailing dots and spaces dropped), as every file function
// would do itself, so that a path means what it meant before; then in the extended-length form,
// which the functions take as it is, up to 32767 characters.
std::wstring apiPath(const std::filesystem::path& p);

} // namespace zuvo::platform::win
