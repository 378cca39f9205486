// Files that hold private keys, on Windows: an access list for the current user alone, read back
// from the system, and removal that leaves zeros where the bytes were.
#include "platform/platform.hpp"
#include "win_fixture.hpp"
#include "windows/programs/dacl_text.hpp"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

using testing::fileText;
using testing::ScratchDir;
using windows_test::daclText;
using windows_test::ownerOnly;

TEST(PrivateFiles, OwnerOnlyFileHasAProtectedListForTheUserAlone) {
  ScratchDir dir;
  ASSERT_FALSE(windows_test::currentUserSid().empty());
  // A plain file inherits the folder's entries; a key file has none of them.
  ASSERT_TRUE(writeWholeFile(dir / "plain.txt", "x", 0644));
  EXPECT_FALSE(ownerOnly(daclText((dir / "plain.txt").wstring())))
      << daclText((dir / "plain.txt").wstring());

  ASSERT_TRUE(writeOwnerOnlyFile(dir / "José.key", "secret"));
  EXPECT_TRUE(ownerOnly(daclText((dir / "José.key").wstring())))
      << daclText((dir / "José.key").wstring());
  EXPECT_EQ(fileText(dir / "José.key"), "secret");

  // Rewritten over a file whose list was open: the new one is the owner's alone, and whole.
  ASSERT_TRUE(writeWholeFile(dir / "old.key", "an older and longer secret", 0644));
  ASSERT_TRUE(writeOwnerOnlyFile(dir / "old.key", "new"));
  EXPECT_TRUE(ownerOnly(daclText((dir / "old.key").wstring())))
      << daclText((dir / "old.key").wstring());
  EXPECT_EQ(fileText(dir / "old.key"), "new");
  // The owner can still replace it and remove it.
  ASSERT_TRUE(writeOwnerOnlyFile(dir / "old.key", "newer"));
  EXPECT_EQ(fileText(dir / "old.key"), "newer");
  EXPECT_TRUE(removeFile(dir / "old.key"));
}

TEST(PrivateFiles, OwnerOnlyWorksBeyondMaxPath) {
  ScratchDir dir;
  auto deep = dir.path();
  for (int i = 0; pathToUtf8(deep).size() < 300; ++i)
    deep /= pathFromUtf8("carpeta número " + std::to_string(i) + " con un nombre bastante largo");
  ASSERT_TRUE(createDirectories(deep));
  ASSERT_TRUE(writeOwnerOnlyFile(deep / "ca.key", "secret"));
  EXPECT_EQ(fileText(deep / "ca.key"), "secret");
  ASSERT_TRUE(wipeAndRemove(deep / "ca.key"));
  EXPECT_TRUE(isNotFound(statPath(deep / "ca.key").error()));
}

// A second name for the same file (a hard link) shows what became of its bytes once the first
// name was removed.
TEST(PrivateFiles, WipeAndRemoveLeavesZerosWhereTheBytesWere) {
  ScratchDir dir;
  const auto key = dir / "ca.key";
  const auto other = dir / "other-name";
  std::string bytes;
  for (int i = 0; i < 200'000; ++i) // more than one piece of zeros
    bytes += static_cast<char>('A' + i % 26);
  ASSERT_TRUE(writeOwnerOnlyFile(key, bytes));
  ASSERT_TRUE(::CreateHardLinkW(other.c_str(), key.c_str(), nullptr));

  ASSERT_TRUE(wipeAndRemove(key));
  EXPECT_TRUE(isNotFound(statPath(key).error()));
  EXPECT_EQ(fileText(other), std::string(bytes.size(), '\0'));

  auto missing = wipeAndRemove(key);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error())) << missing.error().text;
}

} // namespace
} // namespace zuvo::platform
