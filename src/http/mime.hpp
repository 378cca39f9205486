// Content types of the files we serve, by file-name extension.
#pragma once

#include <string_view>

namespace zuvo::http {

// The type for the name's extension (compared without case), or "" when the extension is not in
// the table. The extension is what follows the last "." of the last path element.
std::string_view typeByExtension(std::string_view name);

} // namespace zuvo::http
