// A read-only tree of files held in memory, such as the browser files compiled into the agent.
// Names are slash-separated and unrooted ("index.html", "assets/app.css"); "." is the root.
// Folders are implied by the names of the files below them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::http {

// One file of the tree. The bytes are not copied: they must outlive every MemFS that holds them
// (compiled-in arrays do).
struct MemFile {
  std::string_view name;
  std::string_view bytes;
};

struct DirEntry {
  std::string name; // one element, no slashes
  bool isDir = false;
  bool operator==(const DirEntry&) const = default;
};

class MemFS {
public:
  MemFS();
  // Files with names that are not clean relative paths ("", "/a", "a//b", "./a", "a/..") are
  // left out.
  explicit MemFS(std::span<const MemFile> files);

  // The sub-tree under the folder dir, with names relative to it; empty when dir holds nothing.
  MemFS sub(std::string_view dir) const;

  std::optional<std::string_view> readFile(std::string_view name) const;
  bool isDir(std::string_view name) const;
  // The folder's entries sorted by name; nullopt when name is not a folder.
  std::optional<std::vector<DirEntry>> readDir(std::string_view name) const;

private:
  using Files = std::map<std::string, std::string_view, std::less<>>;
  explicit MemFS(std::shared_ptr<const Files> files) : files_(std::move(files)) {}
  std::shared_ptr<const Files> files_; // shared: copies of a MemFS are cheap
};

// True for "." and for unrooted names whose elements are neither empty, "." nor "..".
bool validMemName(std::string_view name);

} // namespace zuvo::http
