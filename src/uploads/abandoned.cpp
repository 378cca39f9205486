#include "uploads/abandoned.hpp"

#include "platform/platform.hpp"
#include "uploads/naming.hpp"

#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zuvo::uploads {
namespace {

struct UploadFiles {
  std::optional<std::filesystem::path> record, data;
};

// The upload identifier a file of the partial folder belongs to, and whether it is the record;
// nothing for a name that no upload would have.
std::optional<std::pair<std::string, bool>> ownerOf(const std::string& fileName) {
  for (const auto& [suffix, isRecord] : {std::pair{".json", true}, std::pair{".part", false}}) {
    const std::string_view ext(suffix);
    if (fileName.size() <= ext.size() || !fileName.ends_with(ext))
      continue;
    std::string id = fileName.substr(0, fileName.size() - ext.size());
    if (cleanUploadID(id, platform::reservedDeviceNames()) == id)
      return std::pair{std::move(id), isRecord};
  }
  return std::nullopt;
}

std::map<std::string, UploadFiles> uploadsIn(const std::filesystem::path& partialDir) {
  std::map<std::string, UploadFiles> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(partialDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Links are left alone whatever they point at: the agent never makes them.
    if (it->symlink_status(ec).type() != std::filesystem::file_type::regular)
      continue;
    const auto owner = ownerOf(platform::pathToUtf8(it->path().filename()));
    if (!owner)
      continue;
    auto& files = out[owner->first];
    (owner->second ? files.record : files.data) = it->path();
  }
  return out;
}

} // namespace

Removed removeAbandoned(const std::filesystem::path& partialDir, std::int64_t nowUnix) {
  Removed removed;
  for (const auto& [id, files] : uploadsIn(partialDir)) {
    // The record first: without it the upload is gone, even if its data cannot be removed.
    std::vector<std::pair<std::filesystem::path, std::int64_t>> doomed;
    bool stale = true;
    for (const auto& file : {files.record, files.data}) {
      if (!file)
        continue;
      const auto st = platform::statPath(*file);
      stale = st && nowUnix - st->modUnix > kAbandonedAfterSeconds;
      if (!stale)
        break;
      doomed.emplace_back(*file, st->size);
    }
    if (!stale)
      continue;
    bool any = false;
    for (const auto& [file, size] : doomed) {
      if (platform::removeFile(file)) {
        any = true;
        removed.bytes += size;
      }
    }
    removed.uploads += any ? 1 : 0;
  }
  return removed;
}

} // namespace zuvo::uploads
