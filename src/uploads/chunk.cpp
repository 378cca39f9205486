#include "http/json_reply.hpp"
#include "http/query.hpp"
#include "platform/platform.hpp"
#include "uploads/naming.hpp"
#include "uploads/offset.hpp"
#include "uploads/protocol.hpp"
#include "uploads/upload_locks.hpp"

#include <algorithm>
#include <limits>
#include <memory>

namespace zuvo::uploads {
namespace {

using http::jsonOut;

// How many written bytes go to storage together while the body still arrives. Small next to a
// chunk, so that the flush before the reply waits for little more than this; large enough that
// the calls cost nothing next to the copying.
constexpr std::int64_t kWritebackStep = 1 << 20;

// Streams the body into the file from `at` on, until the body ends or `limit` bytes have been
// copied; what lies beyond the limit is never read. Gives the number of bytes copied. Their
// writing to storage is begun as they arrive, step by step, while the rest of the body is read.
Result<std::int64_t> copyBody(http::BodyReader& body, platform::File& file, std::int64_t at,
                              std::int64_t limit) {
  // Left uninitialised: every byte written is read first.
  const auto buf = std::make_unique_for_overwrite<char[]>(kChunkBuffer);
  std::int64_t copied = 0, handedOn = 0;
  while (copied < limit) {
    const auto want =
        static_cast<std::size_t>(std::min(static_cast<std::int64_t>(kChunkBuffer), limit - copied));
    auto n = body.read(std::span<char>(buf.get(), want));
    if (!n)
      return std::unexpected(std::move(n.error()));
    if (*n == 0)
      break;
    if (auto written = file.writeAt(at + copied, std::string_view(buf.get(), *n)); !written)
      return std::unexpected(std::move(written.error()));
    copied += static_cast<std::int64_t>(*n);
    if (copied - handedOn >= kWritebackStep) {
      file.startWriteback(at + handedOn, copied - handedOn);
      handedOn = copied;
    }
  }
  return copied;
}

} // namespace

void uploadChunk(const UploadDirs& dirs, http::ResponseWriter& w, const http::Request& r) {
  const std::string id =
      cleanUploadID(http::firstQueryValue(r.rawQuery, "id"), platform::reservedDeviceNames());
  const std::int64_t offset = parseOffset(http::firstQueryValue(r.rawQuery, "offset"));

  // Another request of this upload that holds the lock for long is still reading its body (a
  // client that retried after losing its connection, say). Waiting for it could deadlock on
  // HTTP/2, where this request's unread body takes up the window that one needs; the client
  // learns where the file ends and resumes from there instead.
  const auto held =
      uploadLocks().tryLockFor(platform::pathToUtf8(metaPath(dirs, id)), kChunkLockWait);
  if (!held) {
    const auto st = platform::statPath(partPath(dirs, id));
    return jsonOut(w, 409, json::Object{{"offset", st ? st->size : 0}, {"ok", false}});
  }
  const auto m = readMeta(dirs, id);
  if (!m)
    return jsonOut(w, 404, json::Object{{"ok", false}});
  // Never truncated: the bytes already there are the upload's progress. Closed when this
  // function returns, after the reply, and before the lock is released.
  auto file = platform::File::open(partPath(dirs, id), platform::File::Mode::WriteCreate, 0600);
  if (!file)
    return jsonOut(w, 500, json::Object{{"ok", false}});
  // A chunk must begin exactly where the file ends; when the size cannot be asked for, the
  // check is skipped and the write goes where the client says.
  if (const auto st = file->stat(); st && st->size != offset)
    return jsonOut(w, 409, json::Object{{"offset", st->size}, {"ok", false}});
  if (offset < 0)
    return jsonOut(w, 500, json::Object{{"ok", false}});

  const auto copied = copyBody(r.body, *file, offset, kChunkLimit);
  // A 200 tells the phone that these bytes are safe and that it may go on after them, so they
  // must outlive a power cut first. What a broken body left is flushed as well: the size that
  // the next 409 or start reports is never ahead of what storage holds.
  const auto flushed = file->flushData();
  if (!copied || !flushed)
    return jsonOut(w, 500, json::Object{{"ok", false}});
  // Bytes past the declared size stay written; the upload can then no longer be finished.
  const bool past =
      *copied > std::numeric_limits<std::int64_t>::max() - offset || offset + *copied > m->Size;
  if (past)
    return jsonOut(w, 400, json::Object{{"ok", false}});
  jsonOut(w, 200, json::Object{{"offset", offset + *copied}, {"ok", true}});
}

} // namespace zuvo::uploads
