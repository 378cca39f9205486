/*
 * Checks the folder queries against environment variables that a ScopedEnv replaces for one scope
 * and puts back at its end, then asks for the host name and name rules as the system gives them.
 */
#include "platform/platform.hpp"
#include "win_fixture.hpp"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

using testing::ScopedEnv;

TEST(Folders, LocalAppDataIsTheVariableAsUtf8) {
  struct Row {
    std::optional<std::wstring> value;
    std::string want;
  } rows[] = {
      {L"C:\\Users\\Jos\u00e9\\AppData\\Local", "C:\\Users\\José\\AppData\\Local"},
      {L"D:\\\u65e5\u672c", "D:\\日本"},
      {L"", ""},
      {std::nullopt, ""},
  };
  for (const Row& row : rows) {
    ScopedEnv v(L"LOCALAPPDATA", row.value);
    EXPECT_EQ(pathToUtf8(localAppData()), row.want);
  }
}

TEST(Folders, HomeIsUserProfileElseTheTokensProfile) {
  {
    ScopedEnv v(L"USERPROFILE", L"C:\\Users\\Mar\u00eda");
    EXPECT_EQ(pathToUtf8(homeDir().value_or("")), "C:\\Users\\María");
  }
  // With the variable removed the answer depends on the account, so only an absolute path to an
  // existing folder is required.
  ScopedEnv v(L"USERPROFILE", std::nullopt);
  auto home = homeDir();
  ASSERT_TRUE(home) << home.error().text;
  EXPECT_TRUE(home->is_absolute()) << *home;
  EXPECT_TRUE(statPath(*home).value_or(FileStatus{}).isDirectory) << *home;
}

TEST(Folders, TempFollowsTmpWithoutATrailingSeparator) {
  testing::ScratchDir dir;
  // Set after the scratch folder is made, since that constructor itself calls tempDir(); the
  // folder named here is never created.
  ScopedEnv tmp(L"TMP", (dir / "tmp é").wstring());
  EXPECT_EQ(tempDir(), dir / "tmp é");
}

TEST(Folders, HostNameAndTheFileSystemsNameRules) {
  EXPECT_FALSE(hostName().empty());
  EXPECT_TRUE(reservedDeviceNames());
  EXPECT_TRUE(caseInsensitiveNames());
}

} // namespace
} // namespace zuvo::platform
