// Where a program started by name would be found, for steps that must not run at all without it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zuvo::platform::posix {

// The first executable regular file of that name in a PATH folder.
std::optional<std::filesystem::path> findOnPath(std::string_view program);

} // namespace zuvo::platform::posix
