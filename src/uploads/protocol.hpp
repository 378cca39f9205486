// The resumable upload protocol: a start opens (or resumes) an upload, chunks extend its partial
// data file one after the other, and a finish moves the complete file into the received folder
// under a free name. Every handler answers with a JSON reply; none keeps anything in memory
// between requests, and the requests of one upload are run one at a time (upload_locks.hpp).
#pragma once

#include "http/handler.hpp"
#include "uploads/claim.hpp"
#include "uploads/upload_meta.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zuvo::uploads {

// The start and finish bodies are small JSON objects; an endless one must not exhaust memory.
inline constexpr std::size_t kJsonBodyLimit = 1 << 20;
// A chunk writes at most this much; the rest of a longer body is left unread.
inline constexpr std::int64_t kChunkLimit = std::int64_t{64} << 20;
// What one read of a chunk's body asks for, and one write puts in the file. The engine hands a
// fast body over a buffer at a time, and each hand-off wakes two threads, so the buffer is large
// next to a TLS record; yet small enough that it and the page-cache pages its write fills stay
// in the core's cache, where the kernel's copy costs least per byte.
inline constexpr std::size_t kChunkBuffer = 256 << 10;
// How long a chunk waits for another request of the same upload before it answers 409.
inline constexpr std::chrono::milliseconds kChunkLockWait{2000};

// Body {"id", "name", "size", "type", "modified"} -> {"offset", "ok"}: 0 for a new upload, the
// partial data file's size when the same identifier, cleaned name and size resume.
void uploadStart(const UploadDirs& dirs, http::ResponseWriter& w, const http::Request& r);
// Query "id" -> {"offset", "ok", "size"}, or 404.
void uploadStatus(const UploadDirs& dirs, http::ResponseWriter& w, const http::Request& r);
// Query "id", "offset"; body: the bytes -> {"offset", "ok"}. The offset must be the partial data
// file's size (409 with the size otherwise); ending past the declared size answers 400. The
// reply comes once the written bytes are on the storage device (500 when that fails).
void uploadChunk(const UploadDirs& dirs, http::ResponseWriter& w, const http::Request& r);
// Body {"id"} -> {"name", "ok", "path"} once the partial data file has the declared size (409
// with its size otherwise), and once the file and its new name are on the storage device.
void uploadFinish(const UploadDirs& dirs, http::ResponseWriter& w, const http::Request& r);

} // namespace zuvo::uploads
