// URL paths: the clean form, and the percent-encoding of a segment and of a whole path
// (percent.hpp decodes them).
#pragma once

#include <string>
#include <string_view>

namespace zuvo::http {

// The shortest path equivalent to p by purely lexical processing: doubled slashes become one,
// "." elements go, ".." elements remove the element before them (and vanish at the root), and a
// final slash goes too. "" becomes ".", a rooted path stays rooted ("/.." is "/").
std::string lexicalClean(std::string_view p);

// The clean form of a request path, as the router compares it: always rooted, and keeping a final
// "/" because that is what tells a folder from a file ("/a//b/../c/" -> "/a/c/", "" -> "/").
std::string cleanPath(std::string_view p);

// Percent-encodes one path segment: letters, digits and "-._~$&+:=@" stay; every other byte,
// "/" included, becomes "%XX" with upper-case hexadecimal digits.
std::string escapePathSegment(std::string_view segment);

// Percent-encodes a whole path for use as a URL reference: like escapePathSegment but "/", ";"
// and "," stay too. A relative path whose first segment holds a ":" gets "./" in front, so that
// the segment cannot be read as a URL scheme.
std::string escapePath(std::string_view path);

} // namespace zuvo::http
