/*
 * Carries an upload's record between memory and its JSON file: writing lists the members as
 * values, reading fills a fresh record through pointers to them, and both find the file by the
 * identifier alone.
 */
#include "uploads/upload_meta.hpp"

#include "json/read.hpp"
#include "json/write.hpp"
#include "platform/platform.hpp"

namespace zuvo::uploads {

json::Record metaRecord(const UploadMeta& m) {
  return {{"id", m.ID},     {"name", m.Name},         {"size", m.Size},
          {"type", m.Type}, {"modified", m.Modified}, {"created", m.Created}};
}

// The result points into m, so m must outlive the decoding. A key added here also belongs in
// metaRecord, or it is never saved.
json::Fields metaFields(UploadMeta& m) {
  return {{"id", &m.ID},     {"name", &m.Name},         {"size", &m.Size},
          {"type", &m.Type}, {"modified", &m.Modified}, {"created", &m.Created}};
}

std::filesystem::path metaPath(const UploadDirs& dirs, std::string_view id) {
  return dirs.partialDir / platform::pathFromUtf8(std::string(id) + ".json");
}

std::filesystem::path partPath(const UploadDirs& dirs, std::string_view id) {
  return dirs.partialDir / platform::pathFromUtf8(std::string(id) + ".part");
}

Result<UploadMeta> readMeta(const UploadDirs& dirs, std::string_view id) {
  auto text = platform::readWholeFile(metaPath(dirs, id));
  if (!text)
    return std::unexpected(std::move(text.error()));
  UploadMeta m;
  // A failed decode may leave m partly filled, so only the error leaves here.
  if (auto decoded = json::decodeWhole(*text, metaFields(m)); !decoded)
    return std::unexpected(std::move(decoded.error()));
  return m;
}

Result<void> writeMeta(const UploadDirs& dirs, const UploadMeta& m) {
  return platform::writeWholeFile(metaPath(dirs, m.ID), json::compact(metaRecord(m)), 0600);
}

} // namespace zuvo::uploads
