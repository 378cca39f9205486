// The record of one upload and the two files that hold all of its state in the partial folder:
// "<id>.json", what the client declared, and "<id>.part", the bytes received so far. Nothing
// about an upload lives in memory between requests, so a restart of the agent loses nothing.
#pragma once

#include "base/result.hpp"
#include "json/read.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zuvo::uploads {

// The two folders the protocol works in, as the agent made them at start-up.
struct UploadDirs {
  std::filesystem::path partialDir; // records and partial data files
  std::filesystem::path recvDir;    // finished uploads
};

struct UploadMeta {
  std::string ID;            // after cleanUploadID: 1 to 80 of [A-Za-z0-9_-]
  std::string Name;          // after cleanName; the name the file is stored under
  std::int64_t Size = 0;     // the whole file as declared, in bytes
  std::string Type;          // the media type as sent; kept, never used
  std::int64_t Modified = 0; // as sent, in milliseconds; the received file gets it (when plausible)
  std::int64_t Created = 0;  // Unix seconds, set by the agent when the upload is made
};

// "id", "name", "size", "type", "modified", "created": the record file's keys, in this order.
json::Record metaRecord(const UploadMeta& m);
// The same keys for decoding; a key matches without regard to case.
json::Fields metaFields(UploadMeta& m);

// The cleaned identifier holds no separator, dot or colon, so both stay in the partial folder.
std::filesystem::path metaPath(const UploadDirs& dirs, std::string_view id);
std::filesystem::path partPath(const UploadDirs& dirs, std::string_view id);

// Reads and decodes the whole record file of the identifier into a fresh record. Any failure
// (missing, unreadable, not one JSON value, a value of the wrong type) means there is no upload.
Result<UploadMeta> readMeta(const UploadDirs& dirs, std::string_view id);

// Writes the record compactly (no white space, no final newline), created or truncated, with
// permission bits 0600.
Result<void> writeMeta(const UploadDirs& dirs, const UploadMeta& m);

} // namespace zuvo::uploads
