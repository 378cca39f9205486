// Small text helpers shared by the parsers and the generated pages of the http layer.
#pragma once

#include <string>
#include <string_view>

namespace zuvo::http {

// Drops leading and trailing spaces, tabs, CRs and LFs, as header values are trimmed.
std::string_view trimSpace(std::string_view s);

// Escapes the five characters that matter inside HTML text and attribute values:
// & < > " and '.
std::string htmlEscape(std::string_view s);

} // namespace zuvo::http
