/*
 * Keeps a file tree as one sorted map from full names to byte views, with no record of folders. A
 * folder is just a prefix that some names share, so sub, isDir and readDir use lower_bound to
 * reach the first name at or after "dir/" and go by whether names still start with it. The map is
 * const once built, which lets copies share it.
 */
#include "http/mem_fs.hpp"

namespace zuvo::http {

bool validMemName(std::string_view name) {
  if (name == ".")
    return true;
  // Checks one element per turn: "a//b" passes "a", then fails on the empty one; a trailing slash
  // fails the same way.
  while (true) {
    const std::size_t slash = name.find('/');
    const std::string_view elem = name.substr(0, slash);
    if (elem.empty() || elem == "." || elem == "..")
      return false;
    if (slash == std::string_view::npos)
      return true;
    name.remove_prefix(slash + 1);
  }
}

MemFS::MemFS() : files_(std::make_shared<const Files>()) {}

MemFS::MemFS(std::span<const MemFile> files) {
  Files map;
  // When two files have the same name, emplace keeps the first.
  for (const MemFile& f : files)
    if (f.name != "." && validMemName(f.name))
      map.emplace(std::string(f.name), f.bytes);
  files_ = std::make_shared<const Files>(std::move(map));
}

namespace {
// The prefix that the names below a folder start with: "" for the root, else "dir/".
std::string childPrefix(std::string_view dir) {
  // The slash keeps "ab/x" out of folder "a".
  return dir == "." ? std::string() : std::string(dir) + "/";
}
} // namespace

MemFS MemFS::sub(std::string_view dir) const {
  if (dir == ".")
    return *this;
  Files map;
  if (validMemName(dir)) {
    const std::string prefix = childPrefix(dir);
    for (auto it = files_->lower_bound(prefix);
         it != files_->end() && it->first.starts_with(prefix); ++it)
      map.emplace(it->first.substr(prefix.size()), it->second);
  }
  return MemFS(std::make_shared<const Files>(std::move(map)));
}

std::optional<std::string_view> MemFS::readFile(std::string_view name) const {
  if (const auto it = files_->find(name); it != files_->end())
    return it->second;
  return std::nullopt;
}

bool MemFS::isDir(std::string_view name) const {
  if (name == ".")
    return true;
  if (!validMemName(name))
    return false;
  const std::string prefix = childPrefix(name);
  const auto it = files_->lower_bound(prefix);
  return it != files_->end() && it->first.starts_with(prefix);
}

std::optional<std::vector<DirEntry>> MemFS::readDir(std::string_view name) const {
  if (!isDir(name))
    return std::nullopt;
  const std::string prefix = childPrefix(name);
  // Full names do not sort like their first elements ("a-b/x" < "a/x" but "a" < "a-b").
  std::map<std::string, bool, std::less<>> entries;
  for (auto it = files_->lower_bound(prefix); it != files_->end() && it->first.starts_with(prefix);
       ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const std::size_t slash = rest.find('/');
    // Listing the root, "a/x" and "a/y" both give "a" as a folder, and emplace drops the second.
    entries.emplace(std::string(rest.substr(0, slash)), slash != std::string_view::npos);
  }
  std::vector<DirEntry> out;
  out.reserve(entries.size());
  for (auto& [n, dir] : entries)
    out.push_back({n, dir});
  return out;
}

} // namespace zuvo::http
