// What a text must be to be kept, and how its origin is named.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo::texts {

// A text is at most this many bytes of UTF-8 once its trailing white space is gone.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;
// The agent keeps this many texts; a new one beyond them pushes the oldest out.
inline constexpr std::size_t kMaxTexts = 100;

bool isValidUtf8(std::string_view s);

// s (valid UTF-8) without the white space at its end: the characters that JavaScript's trimEnd
// drops (ASCII white space, no-break and other Unicode spaces, the line and paragraph separators,
// the byte-order mark), so that the page and the agent agree on what is empty and what is too
// long. Leading white space stays: it is the indentation of a pasted snippet.
std::string_view trimTrailingSpace(std::string_view s);

// The device kinds that the page names: "iphone", "android", "pc". Anything else is kept as ""
// (an unknown origin), so that no text a client chooses reaches the console through the log line.
std::string knownOrigin(std::string_view from);

// How the console names an origin: "el iPhone", "Android", "la PC"; "" when it is unknown.
std::string_view originName(std::string_view from);

} // namespace zuvo::texts
