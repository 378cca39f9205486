/*
 * Checks a read-only file tree built from a flat array of names and contents. Folders are not
 * stored but follow from the names, and a sub-tree view answers with names relative to its folder.
 */
#include "http/mem_fs.hpp"

#include <gtest/gtest.h>

namespace zuvo::http {
namespace {

// Deliberately unsorted. The last five names are not valid, and the tests expect them to be left
// out of lookups and listings.
const MemFile kFiles[] = {
    {"web/index.html", "<h1>home</h1>"},
    {"web/assets/app.css", "body{}"},
    {"web/assets/img/logo.svg", "<svg/>"},
    {"web/assets-old/x.js", "old"},
    {"web/assets/a.js", ""},
    {"top.txt", "top"},
    {"/rooted", "x"},
    {"a//b", "x"},
    {"./dot", "x"},
    {"up/../x", "x"},
    {"trailing/", "x"},
};

TEST(MemFS, ValidNames) {
  for (const char* ok : {".", "a", "a/b", "a.b/c..d", "...", "a b/é"})
    EXPECT_TRUE(validMemName(ok)) << ok;
  for (const char* bad : {"", "/", "/a", "a/", "a//b", "./a", "a/.", "..", "a/../b"})
    EXPECT_FALSE(validMemName(bad)) << bad;
}

TEST(MemFS, ReadsFilesAndFolders) {
  const MemFS fs(kFiles);
  EXPECT_EQ(fs.readFile("web/assets/app.css"), "body{}");
  EXPECT_EQ(fs.readFile("web/assets/a.js"), "");
  // A folder is not readable as a file, while an empty file gives an empty string.
  EXPECT_EQ(fs.readFile("web/assets"), std::nullopt);
  EXPECT_EQ(fs.readFile("rooted"), std::nullopt);
  EXPECT_EQ(fs.readFile("/rooted"), std::nullopt);
  EXPECT_EQ(fs.readFile("a//b"), std::nullopt);
  for (const char* dir : {".", "web", "web/assets", "web/assets/img"})
    EXPECT_TRUE(fs.isDir(dir)) << dir;
  // "web/asset" is only part of a name, and "up" and "trailing" occur only in invalid names, so
  // none of them counts as a folder.
  for (const char* no :
       {"web/index.html", "web/asset", "web/", "/web", "missing", "up", "trailing"})
    EXPECT_FALSE(fs.isDir(no)) << no;
}

// Sorting full paths would put "web/assets-old/" before "web/assets/", since "-" sorts before "/".
// Comparing entry names puts "assets" first.
TEST(MemFS, ReadDirSortsByEntryName) {
  const MemFS fs(kFiles);
  const std::vector<DirEntry> web = {{"assets", true}, {"assets-old", true}, {"index.html", false}};
  EXPECT_EQ(fs.readDir("web"), web);
  const std::vector<DirEntry> assets = {{"a.js", false}, {"app.css", false}, {"img", true}};
  EXPECT_EQ(fs.readDir("web/assets"), assets);
  const std::vector<DirEntry> root = {{"top.txt", false}, {"web", true}};
  EXPECT_EQ(fs.readDir("."), root);
  EXPECT_EQ(fs.readDir("web/index.html"), std::nullopt);
  EXPECT_EQ(fs.readDir("nothing"), std::nullopt);
}

TEST(MemFS, SubTreeHasRelativeNames) {
  const MemFS web = MemFS(kFiles).sub("web");
  EXPECT_EQ(web.readFile("index.html"), "<h1>home</h1>");
  EXPECT_EQ(web.readFile("assets/img/logo.svg"), "<svg/>");
  EXPECT_EQ(web.readFile("top.txt"), std::nullopt);
  EXPECT_TRUE(web.isDir("assets"));
  // A missing folder gives an empty tree whose root still lists as empty, not as nullopt.
  const MemFS empty = MemFS(kFiles).sub("nothing");
  EXPECT_EQ(empty.readDir("."), std::vector<DirEntry>{});
  EXPECT_EQ(MemFS().readDir("."), std::vector<DirEntry>{});
}

} // namespace
} // namespace zuvo::http
