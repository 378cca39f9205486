// Small file helpers for the trust tests: a temporary folder that removes itself, whole-file
// reads and the permission bits of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace zuvo::testing {

class TempDir {
public:
  TempDir() {
    // A writable string, because mkdtemp replaces the six X characters in place with the unique
    // name it created.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zuvo-trust-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr)
      path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The path stays empty when mkdtemp failed, and then there is nothing to remove. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty())
      std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The mask drops the file type, so a result compares directly with an octal mode such as 0600.
inline int modeOf(const std::filesystem::path& p) {
  return static_cast<int>(std::filesystem::status(p).permissions() & std::filesystem::perms::mask);
}

} // namespace zuvo::testing
