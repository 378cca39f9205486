/*
 * Converts the token and the registry to JSON text on disk and back. Saving copies the map into a
 * vector to sort it, since the map is ordered by id; loading decodes into a PersistState, then
 * checks each path against the disk and keys the remaining entries by id again.
 */
#include "offered/state_file.hpp"

#include "base/random_hex.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <mutex>

namespace zuvo::offered {

std::string stateFileText(const PersistState& s) {
  json::List files; // never filled when there are no entries, so it is written as null
  for (const auto& f : s.Files)
    files.push_back(stateForm(f));
  return json::indented(json::Record{{"token", s.Token}, {"files", std::move(files)}});
}

LoadedState loadState(const std::filesystem::path& statePath) {
  const auto text = platform::readWholeFile(statePath);
  if (!text)
    return {};
  PersistState s;
  // These point into s, so decoding fills it in place; s is dropped when decoding fails.
  const json::Fields fields = {
      {"token", &s.Token},
      {"files", json::listOf(s.Files, [](SendFile& f) { return stateFields(f); })}};
  if (!json::decodeWhole(*text, fields))
    return {};
  LoadedState loaded{s.Token, {}};
  for (auto& f : s.Files) {
    const auto st = platform::statPath(platform::pathFromUtf8(f.Path));
    if (!st || st->isDirectory)
      continue;
    f.Size = st->size;
    f.ModUnix = st->modUnix;
    loaded.files.insert_or_assign(f.ID, std::move(f));
  }
  return loaded;
}

void saveState(const std::filesystem::path& statePath, const std::string& token,
               const Registry& files) {
  PersistState s{token, {}};
  s.Files.reserve(files.size());
  for (const auto& [id, f] : files)
    s.Files.push_back(f);
  // std::string compares as unsigned char, which is the order of the UTF-8 bytes.
  std::sort(s.Files.begin(), s.Files.end(),
            [](const SendFile& a, const SendFile& b) { return a.Name < b.Name; });
  const std::string text = stateFileText(s);

  static std::mutex oneSaveAtATime;
  std::lock_guard lock(oneSaveAtATime);
  auto temp = statePath;
  // The random suffix keeps the name from clashing with a temporary file left by an earlier run.
  temp += ".tmp-" + randomHex(6);
  // A failed write skips the rename, so partial text never replaces the state file; either failure
  // removes the temporary one.
  if (!platform::writeWholeFile(temp, text, 0600) || !platform::renameReplacing(temp, statePath))
    (void)platform::removeFile(temp);
}

} // namespace zuvo::offered
