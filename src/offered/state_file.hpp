// The state file "state.json": the access token and the offered files, so both survive a
// restart of the agent.
#pragma once

#include "offered/send_file.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zuvo::offered {

struct PersistState {
  std::string Token;
  std::vector<SendFile> Files; // sorted by name; written as null when empty
};

// The file's text: two-space indentation, no newline at the end, "files": null when empty.
std::string stateFileText(const PersistState& s);

// What a start takes from the state file. A file that is missing or does not decode as a whole
// gives nothing at all, not even the token. Entries whose path is gone or is a folder are left
// out; the others get the file's current size and time. A later entry with the same id wins.
struct LoadedState {
  std::string token;
  Registry files;
};
LoadedState loadState(const std::filesystem::path& statePath);

// Writes the token and the registry, sorted by name. The new text goes to a temporary file in
// the same folder that is then renamed over the state file, so a crash or a full disk leaves the
// old file whole; saves are serialized so two never interleave. Failures are not reported: the
// registry in memory stays right and the next save tries again.
void saveState(const std::filesystem::path& statePath, const std::string& token,
               const Registry& files);

} // namespace zuvo::offered
