/*
 * Checks how the data, home and temporary folders are chosen from environment variables, with
 * ScopedEnv setting or unsetting them for each case.
 */
#include "platform/platform.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

using testing::ScopedEnv;

TEST(Folders, LocalAppDataPrefersTheAgentsVariable) {
  // The first usable value wins: LOCALAPPDATA, then XDG_DATA_HOME, then .local/share under HOME.
  // An empty LOCALAPPDATA counts as unset, and a relative XDG_DATA_HOME is passed over.
  struct Row {
    std::optional<std::string> localAppData, xdg, home;
    std::filesystem::path want;
  } rows[] = {
      {"/data/local", "/xdg", "/home/ana", "/data/local"},
      {"", "/xdg", "/home/ana", "/xdg"},
      {std::nullopt, "/xdg", "/home/ana", "/xdg"},
      {std::nullopt, "relative/xdg", "/home/ana", "/home/ana/.local/share"},
      {std::nullopt, std::nullopt, "/home/José", "/home/José/.local/share"},
  };
  for (const Row& row : rows) {
    ScopedEnv a("LOCALAPPDATA", row.localAppData), x("XDG_DATA_HOME", row.xdg), h("HOME", row.home);
    EXPECT_EQ(localAppData(), row.want);
  }
}

TEST(Folders, HomeAndTempFollowTheirVariables) {
  {
    ScopedEnv h("HOME", "/home/ana"), t("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(homeDir().value_or(""), "/home/ana");
    EXPECT_EQ(tempDir(), "/var/tmp/x");
  }
  {
    ScopedEnv h("HOME", std::nullopt), t("TMPDIR", std::nullopt);
    EXPECT_TRUE(homeDir()) << "the password database still knows the home folder";
    EXPECT_EQ(tempDir(), "/tmp");
  }
}

} // namespace
} // namespace zuvo::platform
