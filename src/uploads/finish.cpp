#include "http/json_body.hpp"
#include "http/json_reply.hpp"
#include "platform/platform.hpp"
#include "uploads/claim.hpp"
#include "uploads/modified_time.hpp"
#include "uploads/naming.hpp"
#include "uploads/protocol.hpp"
#include "uploads/upload_locks.hpp"

namespace zuvo::uploads {

using http::jsonOut;

void uploadFinish(const UploadDirs& dirs, http::ResponseWriter& w, const http::Request& r) {
  // A body that does not decode, or is cut off by the limit, leaves the identifier empty, which
  // names no upload.
  std::string rawID;
  (void)http::decodeJsonBody(r.body, {{"id", &rawID}}, kJsonBodyLimit);
  const std::string id = cleanUploadID(rawID, platform::reservedDeviceNames());

  const auto held = uploadLocks().lock(platform::pathToUtf8(metaPath(dirs, id)));
  const auto m = readMeta(dirs, id);
  if (!m)
    return jsonOut(w, 404, json::Object{{"ok", false}});
  const auto part = partPath(dirs, id);
  const auto st = platform::statPath(part);
  if (!st || st->size != m->Size)
    return jsonOut(w, 409, json::Object{{"offset", st ? st->size : 0}, {"ok", false}});

  const std::string name = avoidDeviceName(m->Name, platform::reservedDeviceNames());
  const auto to = moveToFreeName(part, dirs.recvDir, name);
  if (!to)
    return jsonOut(w, 500, json::Object{{"ok", false}});
  // The file has arrived whether or not its date can be set, so a failure is not reported.
  keepModified(*to, m->Modified);
  // A record left behind makes a later start with the same name and size resume at 0, which
  // is harmless, so a failure here is not reported.
  (void)platform::removeFile(metaPath(dirs, id));
  jsonOut(w, 200,
          json::Object{{"name", platform::pathToUtf8(to->filename())},
                       {"ok", true},
                       {"path", platform::pathToUtf8(*to)}});
}

} // namespace zuvo::uploads
