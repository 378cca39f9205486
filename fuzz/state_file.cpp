// The files the agent reads back and a user can edit: the state file "state.json" (the token and
// the offered files), the texts file "texts.json" and an upload's record in the partial folder,
// each read by the agent's own loader from a real file.
//
// Input: the file's text. It is loaded as the state file, as the texts file and as an upload
// record. What loads must survive a save and a second load unchanged. Offered paths are looked up
// relative to a folder that holds "offered.txt", so the seeds can name a file that exists.
#include "offered/state_file.hpp"

#include "support/fuzz_target.hpp"
#include "support/temp_folder.hpp"
#include "texts/text_rules.hpp"
#include "texts/text_store.hpp"
#include "uploads/upload_meta.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace zuvo;

std::filesystem::path gFolder;

bool writeFile(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// The size and time come from the file system at each load; only the saved state file itself
// changes in between, when an entry names it.
bool same(const offered::SendFile& a, const offered::SendFile& b,
          const std::filesystem::path& changed) {
  std::error_code ec;
  const bool mayDiffer = std::filesystem::equivalent(a.Path, changed, ec);
  return a.ID == b.ID && a.Name == b.Name && a.Path == b.Path && a.Type == b.Type &&
         (mayDiffer || (a.Size == b.Size && a.ModUnix == b.ModUnix));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFolder = fuzz::makeTempFolder("zuvo-fuzz-state-");
  std::filesystem::create_directory(gFolder / "partial");
  writeFile(gFolder / "offered.txt", "bytes the phone may fetch");
  std::filesystem::current_path(gFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto statePath = gFolder / "state.json";
  FUZZ_CHECK(writeFile(statePath, text));
  const offered::LoadedState loaded = offered::loadState(statePath);
  for (const auto& [id, f] : loaded.files)
    FUZZ_CHECK(id == f.ID);

  const auto savedPath = gFolder / "saved.json";
  offered::saveState(savedPath, loaded.token, loaded.files);
  const offered::LoadedState again = offered::loadState(savedPath);
  FUZZ_CHECK(again.token == loaded.token);
  FUZZ_CHECK(again.files.size() == loaded.files.size());
  for (const auto& [id, f] : loaded.files) {
    const auto it = again.files.find(id);
    FUZZ_CHECK(it != again.files.end() && same(it->second, f, savedPath));
  }

  // The same text as the texts file.
  const auto textsPath = gFolder / "texts.json";
  FUZZ_CHECK(writeFile(textsPath, text));
  texts::TextStore store;
  store.load(textsPath);
  const auto listed = store.list();
  FUZZ_CHECK(listed.newestFirst.size() <= texts::kMaxTexts);
  const std::deque<texts::TextEntry> oldestFirst(listed.newestFirst.rbegin(),
                                                 listed.newestFirst.rend());
  FUZZ_CHECK(writeFile(savedPath, texts::textsFileText(listed.revision, oldestFirst)));
  texts::TextStore reloaded;
  reloaded.load(savedPath);
  const auto relisted = reloaded.list();
  FUZZ_CHECK(relisted.revision == listed.revision);
  FUZZ_CHECK(relisted.newestFirst.size() == listed.newestFirst.size());
  for (std::size_t i = 0; i < listed.newestFirst.size(); ++i) {
    const auto &a = listed.newestFirst[i], &b = relisted.newestFirst[i];
    FUZZ_CHECK(a.ID == b.ID && a.Text == b.Text && a.From == b.From && a.Time == b.Time);
  }

  // The same text as an upload record.
  const uploads::UploadDirs dirs{gFolder / "partial", gFolder / "received"};
  FUZZ_CHECK(writeFile(uploads::metaPath(dirs, "rec"), text));
  if (const auto meta = uploads::readMeta(dirs, "rec"); meta) {
    uploads::UploadMeta copy = *meta;
    copy.ID = "copy";
    FUZZ_CHECK(uploads::writeMeta(dirs, copy).has_value());
    const auto reread = uploads::readMeta(dirs, "copy");
    FUZZ_CHECK(reread && reread->Name == meta->Name && reread->Size == meta->Size &&
               reread->Type == meta->Type && reread->Modified == meta->Modified &&
               reread->Created == meta->Created);
  }
  return 0;
}
