// One PC file offered to the phone, and the registry of them kept in the Agent.
#pragma once

#include "json/read.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace zuvo::offered {

struct SendFile {
  std::string ID;   // 24 lower-case hex digits; the key in the registry and the download path
  std::string Name; // last element of the path when picked
  std::string Path; // full path as the dialog gave it; never part of a reply
  std::int64_t Size = 0;
  std::int64_t ModUnix = 0; // Unix seconds
  std::string Type;         // media type decided at pick time
};

using Registry = std::map<std::string, SendFile>;

// The entry as replies carry it: "id", "name", "size", "modified", "type", never the path.
json::Record replyForm(const SendFile& f);

// The entry as the state file keeps it: the reply form with "path" after "name".
json::Record stateForm(const SendFile& f);
json::Fields stateFields(SendFile& f);

} // namespace zuvo::offered
