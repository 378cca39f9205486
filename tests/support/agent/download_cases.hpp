// The download cases of "/file/<id>" as one table, so that the same rows run through the
// in-memory recorder and, over real sockets, through HTTP/1.1 and HTTP/2. Each row starts from
// the same offered files, written afresh into a folder; `before` then changes the disk.
#pragma once

#include "http/header.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zuvo::test {

// One offered file: what the registry (or the state file) holds for it, and its bytes on disk.
struct OfferedFixture {
  std::string id;
  std::string name; // also its file name in the folder
  std::string type;
  std::string content;
  std::int64_t modUnix;
};

inline constexpr std::int64_t kDownloadMod = 1700000000;
inline constexpr char kDownloadLastModified[] = "Tue, 14 Nov 2023 22:13:20 GMT";

const std::vector<OfferedFixture>& downloadFiles();
std::filesystem::path downloadPath(const std::filesystem::path& folder, const OfferedFixture& f);
// Writes every file with its modification time, replacing what a previous case left.
void writeDownloadFiles(const std::filesystem::path& folder);

// What came back, whichever way it travelled. Over HTTP the header also carries the engine's
// and the security headers; rows only name the ones they are about.
struct Reply {
  int status = 0;
  http::Header header;
  std::string body;
};

struct DownloadCase {
  std::string name;
  std::string method;
  std::string target; // path and query, without the token
  std::vector<http::Header::Field> request;
  std::function<void(const std::filesystem::path& folder)> before; // may be empty
  int status;
  std::vector<http::Header::Field> want;  // each with exactly this value
  std::vector<std::string> absent;        // headers that must not be there
  std::function<void(const Reply&)> body; // checks of the body (gtest expectations)
};

std::vector<DownloadCase> downloadCases();

// The rows whose reply must be the one plain 404, identical in every way.
bool isNotFoundCase(const DownloadCase& c);

} // namespace zuvo::test
