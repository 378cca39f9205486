// Values written as JSON text: compactly for replies and upload records, in the state file's
// indented layout for that file.
#pragma once

#include "json/value.hpp"

#include <string>
#include <string_view>

namespace zuvo::json {

// Compact, with no white space between tokens: upload records.
std::string compact(const Value& v);
void appendCompact(std::string& out, const Value& v);

// The body of a JSON reply: compact, then one line feed.
std::string replyBody(const Value& v);

// The state file's layout: every member and element on a line of its own, indented by two spaces
// a level, ": " after keys, {} and [] for empty ones, no final newline.
std::string indented(const Value& v);

// s as a JSON string, quotes included. "<", ">", "&", U+2028 and U+2029 are escaped so that a
// reply can never be read as markup or break a script; each byte of bad UTF-8 becomes \ufffd.
void appendString(std::string& out, std::string_view s);

} // namespace zuvo::json
