// Paths by Windows rules, as text: both "\" and "/" separate, and a path may start with a
// volume part (a drive "C:", a share "\\host\share", a device "\\.\COM1" or "\\?\C:"). The same
// on every platform, because the paths the agent handles are Windows paths first.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuvo::winpath {

bool isSeparator(char c);

// Length of the volume part at the start of the path; 0 when there is none.
std::size_t volumeNameLength(std::string_view p);

// The last element: trailing separators and the volume part removed, then what follows the last
// separator. "" when nothing is left ("C:\", "\\host\share\", "///").
std::string_view lastElement(std::string_view p);

// From the last "." after the last separator to the end, the dot included; "" when the last
// element has no dot. archive.tar.gz -> ".gz"; C:\Old.Photos\notes -> "".
std::string_view extension(std::string_view p);

} // namespace zuvo::winpath
