/*
 * Exercises the file functions on real files in a scratch folder: status, folder creation,
 * whole-file access, renaming, removal, flushing and File handles with explicit offsets. Results
 * carry either a value or an error with a code and a text, and many tests check that isNotFound
 * separates a missing name from other failures. Tests that compare permission bits of new files
 * use the WithUmask fixture, since the umask of the process changes them. Handles are often kept
 * in inner blocks, so that they are gone before the file is read back by name.
 */
#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "unit/platform/umask_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::platform {
namespace {

using testing::fileText;
using testing::ScratchDir;

// Modes are given before the umask; the usual 022 shows them unchanged.
using WithUmask022 = WithUmask<022>;

TEST(StatPath, TellsMissingApartFromFilesAndFolders) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "f.txt", "12345", 0644));
  ASSERT_EQ(::symlink("f.txt", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);

  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

  // A size of -1 means it is not compared, because the size of a folder depends on the file
  // system. A pipe and a device exist but are neither folder nor regular file, so both flags are
  // false.
  struct Row {
    std::filesystem::path p;
    bool notFound, isDirectory, isRegular;
    std::int64_t size;
  } rows[] = {
      {dir / "f.txt", false, false, true, 5},
      {dir / "link", false, false, true, 5}, // links are followed
      {dir.path(), false, true, false, -1},
      {dir / "pipe", false, false, false, 0},
      {"/dev/null", false, false, false, 0},
      {dir / "missing", true, false, false, 0},
      {dir / "no-folder" / "missing", true, false, false, 0},
      {dir / "dangling", true, false, false, 0},
  };
  for (const Row& row : rows) {
    auto st = statPath(row.p);
    if (row.notFound) {
      ASSERT_FALSE(st) << row.p;
      EXPECT_TRUE(isNotFound(st.error())) << row.p << ": " << st.error().text;
      // The error text has to name the path that was asked for.
      EXPECT_NE(st.error().text.find(row.p.string()), std::string::npos) << st.error().text;
      continue;
    }
    ASSERT_TRUE(st) << row.p << ": " << st.error().text;
    EXPECT_EQ(st->isDirectory, row.isDirectory) << row.p;
    EXPECT_EQ(st->isRegular, row.isRegular) << row.p;
    if (row.size >= 0) {
      EXPECT_EQ(st->size, row.size) << row.p;
    }
  }
}

// What has a name in its folder, links included whatever they point at.
TEST(StatNoFollow, FindsTheEntryItself) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "f.txt", "12345", 0644));
  ASSERT_EQ(::symlink("f.txt", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (dir / "dangling").c_str()), 0);
  // This link resolves to the scratch folder itself, so a lookup that followed it would report a
  // directory. The row below expects both flags to be false.
  ASSERT_EQ(::symlink(".", (dir / "to-folder").c_str()), 0);
  struct Row {
    std::filesystem::path p;
    bool notFound, isDirectory, isRegular;
  } rows[] = {
      {dir / "f.txt", false, false, true},
      {dir / "link", false, false, false},
      {dir / "dangling", false, false, false},
      {dir / "to-folder", false, false, false},
      {dir.path(), false, true, false},
      {dir / "missing", true, false, false},
      {dir / "no-folder" / "missing", true, false, false},
  };
  for (const Row& row : rows) {
    auto st = statNoFollow(row.p);
    if (row.notFound) {
      ASSERT_FALSE(st) << row.p;
      EXPECT_TRUE(isNotFound(st.error())) << row.p << ": " << st.error().text;
      continue;
    }
    ASSERT_TRUE(st) << row.p << ": " << st.error().text;
    EXPECT_EQ(st->isDirectory, row.isDirectory) << row.p;
    EXPECT_EQ(st->isRegular, row.isRegular) << row.p;
  }
}

TEST(StatPath, GivesTheModificationTimeInUnixSeconds) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "f", "x", 0644));
  // The first entry is the access time and the second the modification time. They differ, so
  // returning the wrong one would show.
  const timespec times[2] = {{1'600'000'000, 0}, {1'700'000'000, 999'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  auto st = statPath(dir / "f");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->modUnix, 1'700'000'000); // whole seconds, not rounded up
}

TEST(StatPath, AFileOnTheWayIsNotReportedAsNotFound) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "f", "x", 0644));
  // Here f exists but is no folder, which the system reports with a different code from a missing
  // name. Callers that treat not found as harmless must not swallow this case.
  auto st = statPath(dir / "f" / "below");
  ASSERT_FALSE(st);
  EXPECT_FALSE(isNotFound(st.error()));
}

TEST_F(WithUmask022, CreateDirectoriesMakesEveryMissingParentWith0755) {
  const std::filesystem::path deep = dir_ / "a" / "b c" / "José";
  ASSERT_TRUE(createDirectories(deep));
  // Every level is checked, since the parents are made by the same call and need the same mode as
  // the last folder.
  for (const auto& p : {dir_ / "a", dir_ / "a" / "b c", deep})
    EXPECT_EQ(modeOf(p), 0755) << p;
  EXPECT_TRUE(createDirectories(deep)) << "an existing folder is fine";
  // Appending an empty component makes the path end in a slash, which must be accepted like the
  // plain path.
  EXPECT_TRUE(createDirectories(dir_.path() / "a" / "b c" / "José" / ""));
}

TEST_F(WithUmask022, CreateDirectoriesFailsOverAFileWithItsPath) {
  ASSERT_TRUE(writeWholeFile(dir_ / "file", "x", 0644));
  // The file stands once as the last component and once as a parent; both must fail although
  // something exists at that name.
  for (const auto& p : {dir_ / "file", dir_ / "file" / "below"}) {
    auto made = createDirectories(p);
    ASSERT_FALSE(made) << p;
    EXPECT_FALSE(isNotFound(made.error()));
    EXPECT_NE(made.error().text.find("mkdir"), std::string::npos) << made.error().text;
  }
}

TEST_F(WithUmask022, CreateDirectoriesTakesRelativePaths) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  auto made = createDirectories(std::filesystem::path("Downloads") / "Zuvo Received");
  // The working folder belongs to the whole process, so it is restored before the assertion, which
  // would leave the test on failure.
  std::filesystem::current_path(old);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_TRUE(statPath(dir_ / "Downloads" / "Zuvo Received").value_or(FileStatus{}).isDirectory);
}

TEST_F(WithUmask022, WriteWholeFileCreatesWithTheModeAndTruncates) {
  ASSERT_TRUE(writeWholeFile(dir_ / "key", "secret", 0600));
  ASSERT_TRUE(writeWholeFile(dir_ / "cert", "public", 0644));
  EXPECT_EQ(modeOf(dir_ / "key"), 0600);
  EXPECT_EQ(modeOf(dir_ / "cert"), 0644);

  // "s2" is shorter than "secret": without truncation the file would read "s2cret".
  ASSERT_TRUE(writeWholeFile(dir_ / "key", "s2", 0600));
  EXPECT_EQ(fileText(dir_ / "key"), "s2");
  ASSERT_TRUE(writeWholeFile(dir_ / "empty", "", 0644));
  // The fallback "x" tells a failed read apart from a file that is really empty.
  EXPECT_EQ(readWholeFile(dir_ / "empty").value_or("x"), "");

  auto missing = readWholeFile(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  // Writing a file does not create its parent folder.
  EXPECT_FALSE(writeWholeFile(dir_ / "no-folder" / "f", "x", 0644));
}

TEST(ReadWholeFile, ReadsFilesLargerThanOneBuffer) {
  ScratchDir dir;
  // The odd length leaves a partial last read for any even buffer size. Steps of 7 modulo 256 run
  // through every byte value, so zero bytes inside the data must survive as well.
  std::string big(300'001, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(writeWholeFile(dir / "big", big, 0644));
  EXPECT_EQ(readWholeFile(dir / "big").value_or(""), big);
}

TEST(Rename, NoReplaceRefusesAnExistingTargetAndLeavesBothFiles) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "from", "new", 0644));
  ASSERT_TRUE(writeWholeFile(dir / "to", "old", 0644));

  auto r = renameNoReplace(dir / "from", dir / "to");
  ASSERT_FALSE(r);
  // The code matters to a caller that wants to react to a taken name, for instance by trying
  // another one.
  EXPECT_EQ(r.error().code, std::errc::file_exists) << r.error().text;
  EXPECT_EQ(fileText(dir / "from"), "new");
  EXPECT_EQ(fileText(dir / "to"), "old");

  ASSERT_TRUE(renameNoReplace(dir / "from", dir / "free"));
  EXPECT_EQ(fileText(dir / "free"), "new");
  EXPECT_TRUE(isNotFound(statPath(dir / "from").error()));

  // The source was moved to "free" above, so this time it is the source that is missing, and the
  // error must say so.
  auto gone = renameNoReplace(dir / "from", dir / "other");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(isNotFound(gone.error()));
}

TEST(Rename, ReplacingReplaces) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "tmp", "fresh", 0600));
  ASSERT_TRUE(writeWholeFile(dir / "state.json", "stale", 0600));
  // The old target needs no removal first: the rename puts the new content under the name and the
  // source name disappears.
  ASSERT_TRUE(renameReplacing(dir / "tmp", dir / "state.json"));
  EXPECT_EQ(fileText(dir / "state.json"), "fresh");
  EXPECT_TRUE(isNotFound(statPath(dir / "tmp").error()));
}

TEST(RemoveFile, RemovesAndTellsNotFound) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "f", "x", 0644));
  ASSERT_TRUE(removeFile(dir / "f"));
  auto again = removeFile(dir / "f");
  ASSERT_FALSE(again);
  EXPECT_TRUE(isNotFound(again.error()));
}

TEST(File, WritesAndReadsAtOffsets) {
  ScratchDir dir;
  auto f = File::open(dir / "data", File::Mode::ReadWriteTruncate, 0600);
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_TRUE(f->writeAt(0, "hello"));
  ASSERT_TRUE(f->writeAt(10, "XY")); // leaves a hole of zero bytes
  ASSERT_TRUE(f->writeAt(1, "EL"));
  // The end is set by the farthest write, 10 + 2 = 12 bytes; the later write at offset 1 does not
  // move it.
  EXPECT_EQ(f->stat().value_or(FileStatus{}).size, 12);

  char buf[32];
  auto n = f->readAt(0, buf);
  ASSERT_TRUE(n);
  // The buffer has 32 bytes but the file 12, so the read comes back short. The length is passed to
  // std::string because the literal has zero bytes that would otherwise end it.
  EXPECT_EQ(std::string(buf, *n), std::string("hELlo\0\0\0\0\0XY", 12));
  // The two bytes are offset 9, the last of the hole, and offset 10, the X.
  n = f->readAt(9, std::span(buf, 2));
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), std::string("\0X", 2));
  // Offset 11 is the last byte. Reading at or past the end gives zero bytes and is not an error,
  // which the fallback 99 would reveal.
  EXPECT_EQ(f->readAt(11, buf).value_or(99), 1u); // short only at the end
  EXPECT_EQ(f->readAt(12, buf).value_or(99), 0u);
  EXPECT_EQ(f->readAt(500, buf).value_or(99), 0u);
  EXPECT_TRUE(f->close());
  EXPECT_FALSE(f->isOpen());
  EXPECT_TRUE(f->close()) << "closing twice is harmless";
}

TEST(File, ModesOpenCreateAndTruncateAsNamed) {
  ScratchDir dir;
  const auto p = dir / "f";

  // Neither mode may create the file; the exclusive open below relies on the name still being
  // free.
  for (const auto mode : {File::Mode::Read, File::Mode::WriteExisting}) {
    auto missing = File::open(p, mode);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(isNotFound(missing.error()));
  }

  // The handle is dropped at once. What counts is the empty file it leaves, which makes the second
  // exclusive open fail.
  ASSERT_TRUE(File::open(p, File::Mode::CreateExclusive));
  auto again = File::open(p, File::Mode::CreateExclusive);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, std::errc::file_exists);

  ASSERT_TRUE(writeWholeFile(p, "0123456789", 0600));
  {
    auto w = File::open(p, File::Mode::WriteCreate);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->writeAt(10, "ab")); // appends at the size it finds: never truncated
  }
  EXPECT_EQ(fileText(p), "0123456789ab");
  {
    auto w = File::open(p, File::Mode::WriteExisting);
    ASSERT_TRUE(w);
    // One byte is replaced in place and the other eleven stay.
    ASSERT_TRUE(w->writeAt(0, "X"));
  }
  EXPECT_EQ(fileText(p), "X123456789ab");
  {
    auto r = File::open(p, File::Mode::Read);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->writeAt(0, "x")) << "read only";
  }
  // Opening in this mode is enough to empty the file; no write follows.
  ASSERT_TRUE(File::open(p, File::Mode::ReadWriteTruncate));
  EXPECT_EQ(fileText(p), "");
}

// Whether the bytes really reach the device cannot be seen from here (the agent's tests watch
// the calls under strace); these show that the calls take what the agent gives them.
TEST(File, FlushesWrittenBytesAndFolders) {
  ScratchDir dir;
  auto f = File::open(dir / "data", File::Mode::WriteCreate, 0600);
  ASSERT_TRUE(f);
  // 3 << 20 is 3145728 bytes, so there is real data waiting when write-back starts. startWriteback
  // gives no result to check here; flushData is the call that reports success.
  const std::string bytes(3 << 20, 'b');
  ASSERT_TRUE(f->writeAt(0, bytes));
  f->startWriteback(0, 1 << 20);
  f->startWriteback(1 << 20, 2 << 20);
  EXPECT_TRUE(f->flushData());
  EXPECT_TRUE(f->flushData()) << "nothing left to flush";
  ASSERT_TRUE(f->close());
  // A plain comparison keeps a failure from printing megabytes of text.
  EXPECT_TRUE(fileText(dir / "data") == bytes);

  EXPECT_TRUE(flushFolder(dir.path()));
  const auto missing = flushFolder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  // A regular file is refused as a folder, and the message names it.
  const auto notAFolder = flushFolder(dir / "data");
  ASSERT_FALSE(notAFolder);
  EXPECT_NE(notAFolder.error().text.find("data"), std::string::npos) << notAFolder.error().text;
}

TEST(File, OpeningAPipeToReadDoesNotWaitForAWriter) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  auto f = File::open(dir / "pipe", File::Mode::Read); // would block for ever without a writer
  ASSERT_TRUE(f) << f.error().text;
  // The open handle itself tells that this is no regular file, so a caller can turn it down before
  // reading.
  const auto st = f->stat();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_FALSE(st->isRegular);
}

TEST(File, MovesOwnership) {
  ScratchDir dir;
  auto opened = File::open(dir / "f", File::Mode::ReadWriteTruncate);
  ASSERT_TRUE(opened);
  // Moving leaves the source closed, so a descriptor has one owner at a time. The same is checked
  // for move assignment into a File that was never opened.
  File a = std::move(*opened);
  EXPECT_FALSE(opened->isOpen());
  File b;
  EXPECT_FALSE(b.isOpen());
  b = std::move(a);
  EXPECT_FALSE(a.isOpen());
  ASSERT_TRUE(b.isOpen());
  EXPECT_TRUE(b.writeAt(0, "ok"));
  EXPECT_EQ(b.stat().value_or(FileStatus{}).isDirectory, false);
}

} // namespace
} // namespace zuvo::platform
