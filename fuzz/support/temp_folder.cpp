/*
 * Creates uniquely named folders and records each in a process-wide list, whose destructor deletes
 * them with their contents at normal exit or std::exit. The mutex lets several threads ask for
 * folders.
 */
#include "support/temp_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace zuvo::fuzz {

namespace {

struct Folders {
  std::mutex mu;
  std::vector<std::filesystem::path> paths;
  ~Folders() {
    for (const auto& p : paths) {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

} // namespace

std::filesystem::path makeTempFolder(std::string_view prefix) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so tmpl then holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "fuzz set-up: no temporary folder\n");
    std::exit(2);
  }
  Folders& f = folders();
  std::lock_guard lock(f.mu);
  f.paths.emplace_back(tmpl);
  return tmpl;
}

} // namespace zuvo::fuzz
