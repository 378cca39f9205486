// Temporary folders for the targets' files, removed when the process ends, whether or not the
// objects that use them are ever destroyed.
#pragma once

#include <filesystem>
#include <string_view>

namespace zuvo::fuzz {

// A fresh empty folder under the system's temporary folder; the process ends with exit code 2
// when none can be made.
std::filesystem::path makeTempFolder(std::string_view prefix);

} // namespace zuvo::fuzz
