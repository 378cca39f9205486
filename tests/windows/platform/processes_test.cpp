#include "platform/platform.hpp"
#include "programs.hpp"

#include <gtest/gtest.h>

namespace zuvo::platform {
namespace {

class Programs : public testing::StandIns {};

TEST_F(Programs, RunCapturedPassesArgumentsUnchangedAndCollectsOutputAndStatus) {
  standIn("speak", "menú €\nline two\n", 3);
  // The arguments travel as one command line that the child splits again: without correct quoting
  // the empty one would vanish and "two words" would arrive as two.
  auto got = runCaptured({"speak",
                          {"two words", "", "quote\"d", "José", "C:\\dir\\", "tab\tx", "end\\\\",
                           "%PATH%", "日本語 ファイル"}});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->exitStatus, 3);
  EXPECT_EQ(got->out, "menú €\nline two\n");
  EXPECT_EQ(reported("speak", "args"),
            "[two words][][quote\"d][José][C:\\dir\\][tab\tx][end\\\\][%PATH%][日本語 ファイル]");
}

TEST_F(Programs, RunCapturedTakesOutputLargerThanAPipe) {
  // A child blocks once the pipe is full, so its output must be read while it runs; waiting for
  // its exit first would hang both.
  std::string big;
  for (int i = 0; big.size() < 300'000; ++i)
    big += "line " + std::to_string(i) + " of output that fills the pipe many times over\n";
  standIn("flood", big);
  auto got = runCaptured({"flood", {}});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->exitStatus, 0);
  EXPECT_EQ(got->out, big);
}

TEST_F(Programs, StandardHandlesAreNullApartFromTheCapture) {
  standIn("quiet", "noise", 7);
  EXPECT_EQ(runQuiet({"quiet", {}}).value_or(-1), 7);
  EXPECT_EQ(reported("quiet", "stdio"), "null null null");

  standIn("captured");
  ASSERT_TRUE(runCaptured({"captured", {}}));
  // The order is input, output, error: only output is a pipe, so error text never mixes with the
  // captured bytes.
  EXPECT_EQ(reported("captured", "stdio"), "null pipe null");
}

TEST_F(Programs, AStandInFirstOnPathWinsOverTheSystemsProgram) {
  standIn("cmd");
  // CreateProcess by itself searches the system folder, which has its own cmd.exe, before PATH.
  // The args report exists only if the copy ran.
  auto got = runCaptured({"cmd", {"/c", "echo", "real"}});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(reported("cmd", "args"), "[/c][echo][real]");
}

TEST_F(Programs, AMissingProgramIsAnErrorThatSaysNotFound) {
  const Command missing{"zuvo-no-such-program", {"x"}};
  auto quiet = runQuiet(missing);
  auto captured = runCaptured(missing);
  auto detached = startDetached(missing);
  ASSERT_FALSE(quiet);
  ASSERT_FALSE(captured);
  ASSERT_FALSE(detached);
  for (const Error& e : {quiet.error(), captured.error(), detached.error()}) {
    EXPECT_TRUE(isNotFound(e)) << e.text;
    EXPECT_NE(e.text.find("zuvo-no-such-program"), std::string::npos) << e.text;
  }
}

TEST_F(Programs, StartDetachedDoesNotWait) {
  standIn("opener");
  ASSERT_TRUE(startDetached({"opener", {"http://127.0.0.1:8765/", "a b"}}));
  ASSERT_TRUE(testing::waitForFile(dir_ / "opener.stdio"));
  EXPECT_EQ(reported("opener", "args"), "[http://127.0.0.1:8765/][a b]");
  EXPECT_EQ(reported("opener", "stdio"), "null null null");
}

// The programs the desktop calls, with the exact command lines they are given.
class Desktop : public testing::StandIns {};

TEST_F(Desktop, TrustAddsTheCertificateToTheUsersRootStore) {
  standIn("certutil", "CertUtil: -addstore command completed successfully.\n");
  trustRootCertificate(pathFromUtf8("C:\\Users\\Ana María\\AppData\\Local\\ca.cer"));
  // Read without waiting, so the call must not return before the program has reported. The path is
  // quoted because it holds a space.
  EXPECT_EQ(reported("certutil", "cmdline"),
            "certutil -user -addstore Root \"C:\\Users\\Ana María\\AppData\\Local\\ca.cer\"");
}

TEST_F(Desktop, OpenInBrowserAndShowFolder) {
  standIn("rundll32");
  ASSERT_TRUE(openInBrowser("http://127.0.0.1:8765/"));
  ASSERT_TRUE(testing::waitForFile(dir_ / "rundll32.stdio"));
  EXPECT_EQ(reported("rundll32", "cmdline"),
            "rundll32 url.dll,FileProtocolHandler http://127.0.0.1:8765/");

  standIn("explorer");
  ASSERT_TRUE(showFolder(pathFromUtf8("C:\\Users\\José\\Downloads\\Zuvo Received")));
  ASSERT_TRUE(testing::waitForFile(dir_ / "explorer.stdio"));
  EXPECT_EQ(reported("explorer", "cmdline"),
            "explorer.exe \"C:\\Users\\José\\Downloads\\Zuvo Received\"");
}

TEST_F(Desktop, PickFilesAsksPowerShellAndKeepsUtf8Paths) {
  struct Row {
    std::string out;
    int status;
    bool ok;
    std::string want;
  } rows[] = {
      {"C:\\Users\\Ana\\a.txt\r\nC:\\Users\\Ana\\menú (1).pdf\r\n", 0, true,
       "C:\\Users\\Ana\\a.txt\r\nC:\\Users\\Ana\\menú (1).pdf\r\n"},
      {"\xEF\xBB\xBF"
       "D:\\日本\\写真.jpg\r\n",
       0, true, "D:\\日本\\写真.jpg\r\n"}, // a byte-order mark is no part of the path
      {"", 0, true, ""},                   // cancelled
      {"", 1, false, ""},
  };
  for (const Row& row : rows) {
    // Overwrites the previous row's copy and answers. Status 0 with no output is a valid empty
    // choice, while status 1 must become an error.
    standIn("powershell", row.out, row.status);
    auto got = pickFiles();
    ASSERT_EQ(got.has_value(), row.ok) << row.out;
    if (row.ok) {
      EXPECT_EQ(*got, row.want);
    }
    const std::string args = reported("powershell", "args");
    // Windows Forms file dialogs need a single-threaded apartment, hence -STA.
    EXPECT_TRUE(args.starts_with("[-NoProfile][-STA][-Command][Add-Type -AssemblyName "
                                 "System.Windows.Forms; "))
        << args;
    EXPECT_NE(args.find("$d.Multiselect=$true;"), std::string::npos) << args;
  }
}

} // namespace
} // namespace zuvo::platform
