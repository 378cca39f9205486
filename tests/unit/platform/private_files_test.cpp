// Files that hold private keys: the owner's alone from before their first byte, and removed so
// that the bytes do not stay behind on the disk.
#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "unit/platform/umask_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::platform {
namespace {

using testing::fileText;
using testing::ScratchDir;

// A umask of 0 would leave any mode the caller asked for as it is.
using OpenUmask = WithUmask<0>;

TEST_F(OpenUmask, OwnerOnlyFileIsNewOrReplacedWith0600) {
  const auto fresh = dir_ / "fresh.key";
  ASSERT_TRUE(writeOwnerOnlyFile(fresh, "secret"));
  EXPECT_EQ(modeOf(fresh), 0600);
  EXPECT_EQ(fileText(fresh), "secret");

  // A longer key that someone had made readable to all: the new one is shorter, private, and
  // nothing of the old one is left.
  const auto opened = dir_ / "opened.key";
  ASSERT_TRUE(writeWholeFile(opened, "an older and longer secret", 0666));
  ASSERT_EQ(modeOf(opened), 0666);
  ASSERT_TRUE(writeOwnerOnlyFile(opened, "new"));
  EXPECT_EQ(modeOf(opened), 0600);
  EXPECT_EQ(fileText(opened), "new");

  auto refused = writeOwnerOnlyFile(dir_ / "no-folder" / "a.key", "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isNotFound(refused.error())) << refused.error().text;
}

TEST_F(OpenUmask, FolderToOwnerIs0700) {
  const auto folder = dir_ / "data";
  ASSERT_TRUE(createDirectories(folder));
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(restrictFolderToOwner(folder));
  EXPECT_EQ(modeOf(folder), 0700);
  ASSERT_TRUE(restrictToOwner(dir_ / "data"));
  EXPECT_FALSE(restrictFolderToOwner(dir_ / "missing"));
}

// A second name for the same file shows what became of its bytes once the first name was
// removed.
TEST(WipeAndRemove, LeavesZerosWhereTheBytesWere) {
  ScratchDir dir;
  const auto key = dir / "ca.key";
  const auto other = dir / "other-name";
  std::string bytes;
  for (int i = 0; i < 200'000; ++i) // more than one piece of zeros
    bytes += static_cast<char>('A' + i % 26);
  ASSERT_TRUE(writeWholeFile(key, bytes, 0600));
  ASSERT_EQ(::link(key.c_str(), other.c_str()), 0);

  ASSERT_TRUE(wipeAndRemove(key));
  EXPECT_TRUE(isNotFound(statNoFollow(key).error()));
  EXPECT_EQ(fileText(other), std::string(bytes.size(), '\0'));
}

TEST(WipeAndRemove, RemovesALinkAndLeavesItsTarget) {
  ScratchDir dir;
  ASSERT_TRUE(writeWholeFile(dir / "elsewhere.txt", "keep me", 0644));
  ASSERT_EQ(::symlink("elsewhere.txt", (dir / "ca.key").c_str()), 0);
  ASSERT_TRUE(wipeAndRemove(dir / "ca.key"));
  EXPECT_TRUE(isNotFound(statNoFollow(dir / "ca.key").error()));
  EXPECT_EQ(fileText(dir / "elsewhere.txt"), "keep me");

  ASSERT_TRUE(writeWholeFile(dir / "empty.key", "", 0600));
  EXPECT_TRUE(wipeAndRemove(dir / "empty.key"));
  auto missing = wipeAndRemove(dir / "ca.key");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error())) << missing.error().text;
}

} // namespace
} // namespace zuvo::platform
