#include "http/json_body.hpp"
#include "http/json_reply.hpp"
#include "http/query.hpp"
#include "platform/platform.hpp"
#include "uploads/naming.hpp"
#include "uploads/protocol.hpp"
#include "uploads/upload_locks.hpp"

#include <chrono>

namespace zuvo::uploads {
namespace {

using http::jsonOut;

// The partial data file's size, which is where the next chunk must begin; 0 when it cannot be
// asked for.
std::int64_t currentOffset(const UploadDirs& dirs, std::string_view id) {
  const auto st = platform::statPath(partPath(dirs, id));
  return st ? st->size : 0;
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

void uploadStart(const UploadDirs& dirs, http::ResponseWriter& w, const http::Request& r) {
  // Decoded into a whole record, so "created" is type-checked like the rest and then replaced.
  UploadMeta m;
  if (!http::decodeJsonBody(r.body, metaFields(m), kJsonBodyLimit))
    return jsonOut(w, 400, json::Object{{"ok", false}});
  m.ID = cleanUploadID(m.ID, platform::reservedDeviceNames());
  m.Name = cleanName(m.Name);
  if (m.ID.empty() || m.Size < 0)
    return jsonOut(w, 400, json::Object{{"ok", false}});

  const auto held = uploadLocks().lock(platform::pathToUtf8(metaPath(dirs, m.ID)));
  if (auto known = readMeta(dirs, m.ID); known && known->Name == m.Name && known->Size == m.Size)
    return jsonOut(w, 200, json::Object{{"offset", currentOffset(dirs, m.ID)}, {"ok", true}});

  // A new upload, or one whose name or size changed: a new record and empty data. A record that
  // cannot be written shows later as an unknown upload (404), so its failure is not reported.
  m.Created = unixNow();
  (void)writeMeta(dirs, m);
  auto part =
      platform::File::open(partPath(dirs, m.ID), platform::File::Mode::ReadWriteTruncate, 0666);
  if (!part)
    return jsonOut(w, 500, json::Object{{"error", "No pude preparar el archivo"}, {"ok", false}});
  (void)part->close();
  jsonOut(w, 200, json::Object{{"offset", 0}, {"ok", true}});
}

void uploadStatus(const UploadDirs& dirs, http::ResponseWriter& w, const http::Request& r) {
  // Only looks, so it takes no lock: during a chunk it answers how far the file has got.
  const std::string id =
      cleanUploadID(http::firstQueryValue(r.rawQuery, "id"), platform::reservedDeviceNames());
  const auto m = readMeta(dirs, id);
  if (!m)
    return jsonOut(w, 404, json::Object{{"ok", false}});
  jsonOut(w, 200,
          json::Object{{"offset", currentOffset(dirs, id)}, {"ok", true}, {"size", m->Size}});
}

} // namespace zuvo::uploads
