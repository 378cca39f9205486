// Percent-encoding, the one way the engine writes and reads a byte as "%XX" in a URL: in paths,
// in the Location of a redirect, in a download's file name, in query strings.
#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace zuvo::http {

// s with every byte for which keep is false written as "%XX", with upper-case hexadecimal digits.
std::string percentEncode(std::string_view s, bool (*keep)(unsigned char));

// What a "+" stands for: itself in a path, a space in a query's keys and values.
enum class Plus { Itself, Space };

// Decodes "%XX" sequences ("%41b%2F" -> "Ab/"). A "%" not followed by two hexadecimal digits is
// an error, as it makes the URL malformed.
Result<std::string> percentDecode(std::string_view s, Plus plus = Plus::Itself);

} // namespace zuvo::http
