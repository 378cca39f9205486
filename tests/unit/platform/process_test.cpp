/*
 * Runs small shell scripts through runCaptured, runQuiet and startDetached and checks what comes
 * back: exit status, captured output, errors and the standard streams the child sees. The fixture
 * makes a scratch folder and puts it first on PATH, so a test writes a script into it and starts
 * it by bare name. Tests that look into /proc skip themselves where it is absent.
 */
#include "platform/platform.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace zuvo::platform {
namespace {

using testing::fileText;
using testing::ScopedEnv;
using testing::writeScript;

// Stand-in programs in a scratch folder that comes first on PATH, as they would for the agent.
class Programs : public ::testing::Test {
protected:
  // path_ is built from dir_, so dir_ must stay declared before it: members are built in
  // declaration order. The old PATH is kept behind the folder because the scripts call system
  // tools such as readlink and sleep.
  Programs() : path_("PATH", dir_.path().string() + ":" + currentPath()) {}
  static std::string currentPath() {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* p = std::getenv("PATH");
    return p != nullptr ? p : "/usr/bin:/bin";
  }
  testing::ScratchDir dir_;
  ScopedEnv path_;
};

TEST_F(Programs, RunCapturedPassesArgumentsUnchangedAndCollectsOutputAndStatus) {
  // Brackets make an empty argument visible as [] and would show a split one as two lines. The
  // stderr text must not turn up in out.
  writeScript(dir_ / "speak", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                              "echo 'to stderr' >&2\nprintf 'menú €'\nexit 3\n");
  auto got = runCaptured({"speak", {"two words", "", "quote\"d", "José", "line\nbreak", "$HOME"}});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->exitStatus, 3);
  EXPECT_EQ(got->out, "[two words]\n[]\n[quote\"d]\n[José]\n[line\nbreak]\n[$HOME]\nmenú €");
}

TEST_F(Programs, RunCapturedTakesOutputLargerThanAPipe) {
  const std::string line = "a line that repeats until the pipe has been filled many times";
  writeScript(dir_ / "flood",
              "i=0\nwhile [ $i -lt 5000 ]; do echo '" + line + "'; i=$((i+1)); done\n");
  auto got = runCaptured({"flood", {}});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->exitStatus, 0);
  // 61 characters and a newline, 5000 times, make 310000 bytes, more than a pipe holds by default.
  // A parent that waited for the exit before reading would hang, with the child blocked on its
  // write.
  ASSERT_EQ(got->out.size(), 5000 * (line.size() + 1));
  EXPECT_EQ(got->out.substr(got->out.size() - line.size() - 1), line + "\n");
}

TEST_F(Programs, RunQuietGivesTheStatusWithNullStdio) {
  if (!statPath("/proc/self/fd"))
    GTEST_SKIP() << "needs /proc";
  const auto report = dir_ / "report";
  // The stream targets go through a file because runQuiet hands back only a status.
  writeScript(dir_ / "quiet", "readlink /proc/self/fd/0 /proc/self/fd/1 /proc/self/fd/2 > '" +
                                  report.string() + "'\necho noise\necho noise >&2\nexit 7\n");
  auto got = runQuiet({"quiet", {}});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 7);
  // readlink's own standard output is the report file; 0 and 2 are the child's.
  EXPECT_EQ(fileText(report), "/dev/null\n" + report.string() + "\n/dev/null\n");
}

TEST_F(Programs, RunCapturedHasNullStdinAndStderr) {
  if (!statPath("/proc/self/fd"))
    GTEST_SKIP() << "needs /proc";
  writeScript(dir_ / "where", "readlink /proc/self/fd/0 /proc/self/fd/2\n");
  auto got = runCaptured({"where", {}});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->out, "/dev/null\n/dev/null\n");
}

TEST_F(Programs, AChildKilledBySignalEndsWithANonZeroStatus) {
  writeScript(dir_ / "doomed", "kill -KILL $$\n");
  // $$ is the shell's own pid, so the shell itself dies. With SIGKILL as 9 the status is 137, and
  // a failed start gives 0 here, which cannot match.
  EXPECT_EQ(runQuiet({"doomed", {}}).value_or(0), 128 + SIGKILL);
  EXPECT_EQ(runCaptured({"doomed", {}}).value_or(Captured{}).exitStatus, 128 + SIGKILL);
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

TEST_F(Programs, StartDetachedDoesNotWaitAndLeavesNoZombie) {
  if (!statPath("/proc/self/stat"))
    GTEST_SKIP() << "needs /proc";
  const auto gate = dir_ / "gate";
  const auto report = dir_ / "report";
  // The child waits until the test has got control back, so it cannot have been waited for.
  writeScript(dir_ / "opener",
              "i=0\nwhile [ ! -e '" + gate.string() +
                  "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                  "{ echo $$; cut -d' ' -f5 /proc/$$/stat; printf '%s|' \"$@\"; } > '" +
                  report.string() + ".tmp'\nmv '" + report.string() + ".tmp' '" + report.string() +
                  "'\n");
  ASSERT_TRUE(startDetached({"opener", {"http://127.0.0.1:8765/", "a b"}}));
  // Creating the gate ends the script's loop. Its 3000 sleeps of 0.01 s bound the wait to roughly
  // half a minute if the gate never appears. The script renames its finished report into place, so
  // the wait below cannot meet a half-written one.
  ASSERT_TRUE(writeWholeFile(gate, "", 0644));
  ASSERT_TRUE(testing::waitForFile(report));

  const std::string text = fileText(report);
  // stol stops at the newline, so this reads the first line, the pid. The second line is the
  // process group, field 5 of the stat file.
  const auto pid = static_cast<pid_t>(std::stol(text));
  EXPECT_NE(text.find("\nhttp://127.0.0.1:8765/|a b|"), std::string::npos) << text;
  const auto group = static_cast<pid_t>(std::stol(text.substr(text.find('\n') + 1)));
  EXPECT_NE(group, ::getpgrp()) << "a terminal's Ctrl+C must not reach the child";

  // A reaped child is gone; an unreaped one would stay a zombie that kill(pid, 0) still finds.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop also ends at its deadline, so the state is asked once more. ESRCH means no such
  // process, unlike a refusal for lack of permission.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

} // namespace
} // namespace zuvo::platform
