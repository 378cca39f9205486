/*
 * Runs the platform layer's file calls on Windows against real scratch folders. One helper takes a
 * file through its whole life, and two tests repeat it on a short path outside ASCII and on one
 * beyond MAX_PATH, so both kinds must behave alike. The remaining tests cover path spellings, open
 * modes and the read-only attribute.
 */
#include "platform/platform.hpp"
#include "win_fixture.hpp"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

using testing::fileText;
using testing::ScratchDir;

// Every file call of the layer, in one folder: create, write, read, status, time, open modes,
// both renames, remove, and the not-found answers.
void everyFileCall(const std::filesystem::path& folder) {
  SCOPED_TRACE(pathToUtf8(folder));
  ASSERT_TRUE(createDirectories(folder));
  EXPECT_TRUE(statPath(folder).value_or(FileStatus{}).isDirectory);
  EXPECT_TRUE(createDirectories(folder)) << "an existing folder is fine";

  const auto data = folder / pathFromUtf8("menú € 日本.bin");
  ASSERT_TRUE(writeWholeFile(data, "hello", 0644));
  EXPECT_EQ(readWholeFile(data).value_or(""), "hello");
  auto st = statPath(data);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_TRUE(st->isRegular);
  EXPECT_EQ(st->size, 5);

  // The time is set in milliseconds and read back in whole seconds: 1623752430456 becomes
  // 1623752430.
  ASSERT_TRUE(setModTime(data, 1'623'752'430'456));
  EXPECT_EQ(statPath(data).value_or(FileStatus{}).modUnix, 1'623'752'430);

  {
    auto f = File::open(data, File::Mode::WriteCreate);
    ASSERT_TRUE(f) << f.error().text;
    // WriteCreate must keep what the file holds: 6 bytes written at offset 5, right after "hello",
    // make 11.
    ASSERT_TRUE(f->writeAt(5, " world"));
    EXPECT_EQ(f->stat().value_or(FileStatus{}).size, 11);
  }
  auto again = File::open(data, File::Mode::CreateExclusive);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, std::errc::file_exists);

  const auto other = folder / "other.bin";
  ASSERT_TRUE(writeWholeFile(other, "old", 0644));
  // The refused rename must leave the source in place, since the replacing rename below moves that
  // same file and "hello world" must arrive.
  auto refused = renameNoReplace(data, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, std::errc::file_exists) << refused.error().text;
  ASSERT_TRUE(renameReplacing(data, other));
  EXPECT_EQ(fileText(other), "hello world");
  ASSERT_TRUE(renameNoReplace(other, data));
  EXPECT_TRUE(isNotFound(statPath(other).error()));

  ASSERT_TRUE(removeFile(data));
  EXPECT_TRUE(isNotFound(statPath(data).error()));
  EXPECT_TRUE(isNotFound(readWholeFile(data).error()));
  EXPECT_TRUE(isNotFound(removeFile(data).error()));
  // A missing parent folder has to count as not found too, just like a missing file.
  EXPECT_TRUE(isNotFound(statPath(folder / "no-folder" / "f").error()));
}

// MAX_PATH is 260 with the terminating null; a folder of more than that many characters.
std::filesystem::path deepFolder(const std::filesystem::path& under) {
  // The loop counts UTF-8 bytes, where "ú" takes two, while the caller's check counts wide
  // characters; stopping at 300 leaves room for that difference above 260.
  std::filesystem::path p = under;
  for (int i = 0; pathToUtf8(p).size() < 300; ++i)
    p /= pathFromUtf8("carpeta número " + std::to_string(i) + " con un nombre bastante largo");
  return p;
}

TEST(Files, EveryCallWorksOnShortPathsOutsideAscii) {
  ScratchDir dir;
  everyFileCall(dir / "José" / "日本");
}

TEST(Files, EveryCallWorksBeyondMaxPath) {
  ScratchDir dir;
  const auto deep = deepFolder(dir.path());
  ASSERT_GT(deep.wstring().size(), 260u);
  everyFileCall(deep);
}

TEST(Files, LongPathsWithForwardSlashesDotsAndRelativeParts) {
  ScratchDir dir;
  const auto deep = deepFolder(dir.path());
  ASSERT_TRUE(createDirectories(deep));
  // A name of 200 characters in a deep folder, reached through "/" separators and "..".
  const std::string name = std::string(196, 'n') + ".txt";
  // The folder "x" is never created, so the write can succeed only if "x/.." is folded away in the
  // path's text.
  const std::string slashed = pathToUtf8(deep / "x" / ".." / pathFromUtf8(name));
  std::string forward = slashed;
  for (char& c : forward)
    if (c == '\\')
      c = '/';
  ASSERT_TRUE(writeWholeFile(pathFromUtf8(forward), "via slashes", 0644));
  EXPECT_EQ(fileText(deep / name), "via slashes");

  // The current folder belongs to the whole process, so it is put back before the results are
  // checked. That also frees the deep folder for removal, as Windows does not delete a folder that
  // is some process's current one.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(deep);
  auto relative = readWholeFile(pathFromUtf8(name));
  const auto madeBelow = createDirectories(pathFromUtf8("below/deeper"));
  std::filesystem::current_path(old);
  EXPECT_EQ(relative.value_or(""), "via slashes");
  EXPECT_TRUE(madeBelow);
  EXPECT_TRUE(statPath(deep / "below" / "deeper").value_or(FileStatus{}).isDirectory);
}

TEST(Files, ModesOpenCreateAndTruncateAsNamed) {
  ScratchDir dir;
  const auto p = dir / "f";
  auto missing = File::open(p, File::Mode::Read);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));

  ASSERT_TRUE(writeWholeFile(p, "0123456789", 0600));
  {
    auto r = File::open(p, File::Mode::Read);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->writeAt(0, "x")) << "read only";
    char buf[4];
    // Of 10 bytes, 2 are left at offset 8 although the buffer holds 4, and none at offset 10,
    // which is a read of 0 and not an error. A failed read would show up as 99.
    EXPECT_EQ(r->readAt(8, buf).value_or(99), 2u); // short only at the end
    EXPECT_EQ(r->readAt(10, buf).value_or(99), 0u);
  }
  // Opening alone empties the file; nothing is written through the handle.
  ASSERT_TRUE(File::open(p, File::Mode::ReadWriteTruncate));
  EXPECT_EQ(fileText(p), "");
}

// The owner's write bit is the one permission Windows keeps: without it the file is read-only.
TEST(Files, AModeWithoutTheOwnersWriteBitMakesTheFileReadOnly) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "ro", "x", 0444));
  EXPECT_NE(::GetFileAttributesW((dir / "ro").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(writeWholeFile(dir / "rw", "x", 0644));
  EXPECT_EQ(::GetFileAttributesW((dir / "rw").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

} // namespace
} // namespace zuvo::platform
