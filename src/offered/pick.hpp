// Files reach the offered-file registry only through the PC's own open-file dialog.
#pragma once

#include "http/handler.hpp"
#include "offered/registry_ref.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::offered {

// The dialog's output as paths: carriage returns removed, split at line feeds, white space
// trimmed from both ends of each line, empty lines skipped.
std::vector<std::string> pickedPaths(std::string_view output);

// The record for one chosen path, with a new id; nullopt when the path cannot be looked up or is
// a folder.
std::optional<SendFile> offerPath(std::string path);

// "/api/pick": shows the dialog on the PC, waits for it with no lock held, adds each chosen file
// under a new id (a file chosen again is offered again), saves the state file also when nothing
// was added, and replies with the entries added ("files": null for none). A dialog that cannot be
// shown replies 500 "No pude abrir el selector" and changes nothing.
void pickFiles(const RegistryRef& reg, http::ResponseWriter& w);

} // namespace zuvo::offered
