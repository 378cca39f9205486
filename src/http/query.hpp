// The query string of a request URL: "&"-separated pairs, "+" for space, percent-escapes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::http {

using QueryPair = std::pair<std::string, std::string>;

// Every pair in order. Empty pieces are skipped, a piece without "=" has the value "", and a
// piece that holds ";" or a broken escape is dropped, so one bad pair spoils nothing else.
std::vector<QueryPair> parseQuery(std::string_view rawQuery);

// The first value of the key, or "" when the key is absent.
std::string firstQueryValue(std::string_view rawQuery, std::string_view key);

} // namespace zuvo::http
