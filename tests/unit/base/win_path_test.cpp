/*
 * Checks how the last element and extension are taken from paths with either kind of slash, on any
 * platform.
 */
#include "base/win_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuvo::winpath {
namespace {

// A drive or share prefix is not an element, so \\server\share alone gives nothing. Trailing
// separators are dropped, and a dot in a folder name gives no extension.
TEST(WinPath, LastElementAndExtension) {
  struct Row {
    std::string path, last, ext;
  } rows[] = {
      {"C:\\Users\\Ana\\clip.MOV", "clip.MOV", ".MOV"},
      {"/home/ana/archive.tar.gz", "archive.tar.gz", ".gz"},
      {"C:\\Old.Photos\\notes", "notes", ""},
      {"/srv/old.photos/README", "README", ""},
      {"C:\\mixed/seps\\a.b/c.txt", "c.txt", ".txt"},
      {"C:\\Fotos\\", "Fotos", ""},
      {"C:file.txt", "file.txt", ".txt"},
      {"\\\\server\\share\\doc.txt", "doc.txt", ".txt"},
      {"\\\\server\\share", "", ""},
      {"\\\\?\\C:\\x\\y.txt", "y.txt", ".txt"},
      {"//./UNC/host/share/z.pdf", "z.pdf", ".pdf"},
      {"trailing.", "trailing.", "."},
      {".profile", ".profile", ".profile"},
      {"///", "", ""},
      {"", "", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(lastElement(r.path), r.last) << r.path;
    EXPECT_EQ(extension(r.path), r.ext) << r.path;
  }
}

} // namespace
} // namespace zuvo::winpath
