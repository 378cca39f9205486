// Reading what the agent left on disk: a whole file as bytes, and the process's file creation
// mask (for the modes of files made with the default permissions).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zuvo::test {

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process's file creation mask, read without changing it.
inline int currentUmask() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Umask:"))
      return std::stoi(line.substr(6), nullptr, 8);
  return 022;
}

} // namespace zuvo::test
