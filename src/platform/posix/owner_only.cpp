/*
 * Limits a path's permissions to its owner: 0600 for a file, 0700 for a folder, which needs the
 * execute bit to be entered.
 */
#include "platform/platform.hpp"
#include "platform/posix/posix_error.hpp"

#include <sys/stat.h>

namespace zuvo::platform {

Result<void> restrictToOwner(const std::filesystem::path& file) {
  if (::chmod(file.c_str(), 0600) != 0)
    return posix::failPath("chmod", file, errno);
  return {};
}

Result<void> restrictFolderToOwner(const std::filesystem::path& folder) {
  if (::chmod(folder.c_str(), 0700) != 0)
    return posix::failPath("chmod", folder, errno);
  return {};
}

} // namespace zuvo::platform
