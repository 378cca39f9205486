// The shared MIME table of Unix systems (mime.types): one media type a line followed by the
// extensions it is registered for, without dots. Kept portable so that it is tested everywhere.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zuvo::platform {

// Extension with its dot (".mov") -> media type. "#" starts a comment; a line with a type and no
// extension adds nothing; an extension listed twice keeps its last type.
std::map<std::string, std::string, std::less<>> parseMimeTypes(std::string_view text);

} // namespace zuvo::platform
