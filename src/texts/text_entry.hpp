// One text or link passed between the phone and the PC, as the agent keeps it.
#pragma once

#include "json/read.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <string>

namespace zuvo::texts {

struct TextEntry {
  std::string ID;   // 24 lower-case hex digits, made when the text arrives
  std::string Text; // UTF-8, trailing white space trimmed, 1 byte to kMaxTextBytes
  std::string From; // the sending device's kind ("iphone", "android", "pc"), or "" when unknown
  std::int64_t Time = 0; // Unix seconds on the PC's clock when the text arrived
};

// "id", "text", "from", "time": the same in replies and in the texts file.
json::Record entryForm(const TextEntry& t);
json::Fields entryFields(TextEntry& t);

} // namespace zuvo::texts
