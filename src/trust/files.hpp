// Whole-file reads and writes for the certificate files.
// TEMPORARY: stands in for platform::readWholeFile / platform::writeWholeFile until the platform
// layer implements them; the signatures match so that callers switch by changing the namespace.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zuvo::trust::files {

Result<std::string> readWholeFile(const std::filesystem::path& p);
// Creates or truncates the file, gives it the mode (where modes exist) and writes it whole.
Result<void> writeWholeFile(const std::filesystem::path& p, std::string_view bytes, int mode);

} // namespace zuvo::trust::files
