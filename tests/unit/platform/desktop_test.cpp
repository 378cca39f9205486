/*
 * Runs the desktop functions against shell scripts in a scratch folder that PATH points to, so no
 * window opens and the user's certificate store stays untouched. A test writes a script under the
 * name of the real program, calls the platform function, then compares the result and the
 * arguments the script recorded. PATH, DISPLAY and HOME belong to the whole process, so ScopedEnv
 * objects hold them for the length of a test or block. The last test uses the real openssl and
 * certutil, and is skipped where they cannot be used.
 */
#include "platform/platform.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo::platform {
namespace {

using testing::fileText;
using testing::ScopedEnv;
using testing::writeScript;

// The stand-ins use shell built-ins only, so PATH can hold nothing but their folder and no real
// dialog program of this machine gets in the way.
class Desktop : public ::testing::Test {
protected:
  // dir_ has to be declared before path_, because members are initialised in declaration order and
  // PATH is built from the folder's path.
  Desktop() : path_("PATH", dir_.path().string()), display_("DISPLAY", ":0") {}

  // A stand-in that records its arguments as [a][b]..., prints `out` and exits with `status`.
  void standIn(const std::string& name, const std::string& out, int status) {
    // The redirection truncates the record, so it holds the latest call alone. `out` lands between
    // single quotes in the script and must not contain one itself.
    writeScript(dir_ / name, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                                 (dir_ / (name + ".args")).string() + "'\nprintf '%s' '" + out +
                                 "'\nexit " + std::to_string(status) + "\n");
  }
  std::string argsOf(const std::string& name) { return fileText(dir_ / (name + ".args")); }

  testing::ScratchDir dir_;
  ScopedEnv path_;
  ScopedEnv display_;
};

// Status 0 passes the output on unchanged. Status 1 with no output is a cancelled dialog and gives
// an empty success, but status 1 with output is a failure, as are 5 and 255.
TEST_F(Desktop, PickFilesAsksZenityAndMapsItsOutcome) {
  struct Row {
    std::string out;
    int status;
    bool ok;
    std::string want;
  } rows[] = {
      {"/home/ana/a.txt\n/home/ana/menú (1).pdf\n", 0, true,
       "/home/ana/a.txt\n/home/ana/menú (1).pdf\n"},
      {"/home/ana/only", 0, true, "/home/ana/only"},
      {"", 1, true, ""}, // cancelled
      {"", 0, true, ""},
      {"", 5, false, ""}, // zenity's time-out
      {"/half", 1, false, ""},
      {"", 255, false, ""},
  };
  for (const Row& row : rows) {
    standIn("zenity", row.out, row.status);
    auto got = pickFiles();
    ASSERT_EQ(got.has_value(), row.ok) << row.out << " " << row.status;
    if (row.ok) {
      EXPECT_EQ(*got, row.want);
    }
    EXPECT_EQ(argsOf("zenity"),
              "[--file-selection][--multiple][--separator=\n][--title=Elegir archivos]");
  }
}

TEST_F(Desktop, PickFilesFallsBackToKdialog) {
  standIn("kdialog", "/home/ana/x\n", 0);
  EXPECT_EQ(pickFiles().value_or("failed"), "/home/ana/x\n");
  EXPECT_EQ(argsOf("kdialog"),
            "[--title][Elegir archivos][--getopenfilename][--multiple][--separate-output]");

  // Cancelling gives an empty string; "failed" would appear here if it were reported as an error.
  standIn("kdialog", "", 1);
  EXPECT_EQ(pickFiles().value_or("failed"), "");
}

TEST_F(Desktop, PickFilesFailsWithoutADialogProgramOrADisplay) {
  // DISPLAY is set but the folder on PATH is still empty, so the lack of a program is what fails.
  EXPECT_FALSE(pickFiles());

  standIn("zenity", "/x\n", 0);
  // Now the program exists and both display variables are unset. Setting WAYLAND_DISPLAY alone, in
  // the block below, is enough to make picking work again.
  ScopedEnv noX("DISPLAY", std::nullopt), noWayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_FALSE(pickFiles());
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(pickFiles().value_or("failed"), "/x\n");
  }
}

TEST_F(Desktop, OpenInBrowserAndShowFolderHandTheTargetToXdgOpen) {
  const auto report = dir_ / "report";
  // The script writes beside the report and renames it into place, so waitForFile cannot see a
  // half-written report.
  writeScript(dir_ / "xdg-open", "printf '[%s]' \"$@\" > '" + report.string() + ".tmp'\nmv '" +
                                     report.string() + ".tmp' '" + report.string() + "'\n");
  ScopedEnv withMv("PATH", dir_.path().string() + ":/usr/bin:/bin");

  ASSERT_TRUE(openInBrowser("http://127.0.0.1:8765/"));
  ASSERT_TRUE(testing::waitForFile(report));
  EXPECT_EQ(fileText(report), "[http://127.0.0.1:8765/]");

  // Without this the next wait would end at once on the report of the first call.
  ASSERT_TRUE(removeFile(report));
  ASSERT_TRUE(showFolder(dir_ / "Downloads" / "Zuvo Received"));
  ASSERT_TRUE(testing::waitForFile(report));
  EXPECT_EQ(fileText(report), "[" + (dir_ / "Downloads" / "Zuvo Received").string() + "]");
}

// NSS's certutil, played by a stand-in that records every call: -D answers "not there".
class TrustStore : public Desktop {
protected:
  TrustStore() : home_("HOME", dir_.path().string()) {
    const auto log = (dir_ / "calls").string();
    // Each call appends one line, with a bar after every argument. For -N the script strips sql:
    // from the third argument and creates cert9.db there, which is how the second call in the test
    // can find a database.
    writeScript(dir_ / "certutil",
                "printf '%s|' \"$@\" >> '" + log + "'\necho >> '" + log + "'\necho noise\n" +
                    "case \"$1\" in\n  -N) : > \"${3#sql:}/cert9.db\" ;;\n  -D) exit 1 ;;\nesac\n");
  }
  ScopedEnv home_;
};

TEST_F(TrustStore, CreatesTheUsersDatabaseOnceAndReplacesTheCertificate) {
  const std::string db = "sql:" + (dir_ / ".pki" / "nssdb").string();
  const std::string cer = (dir_ / "zuvo-tolvareth-ca.cer").string();
  const std::string replace = "-D|-d|" + db + "|-n|Zuvo by Tolvareth Local CA|\n" + "-A|-d|" + db +
                              "|-n|Zuvo by Tolvareth Local CA|-t|C,,|-i|" + cer + "|\n";

  trustRootCertificate(cer);
  EXPECT_EQ(fileText(dir_ / "calls"), "-N|-d|" + db + "|--empty-password|\n" + replace);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / ".pki" / "nssdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The log is appended to, so it must go before the second call can be compared alone.
  ASSERT_TRUE(removeFile(dir_ / "calls"));
  trustRootCertificate(cer);
  EXPECT_EQ(fileText(dir_ / "calls"), replace) << "the database exists now";
}

TEST_F(TrustStore, DoesNothingWithoutCertutil) {
  ASSERT_TRUE(removeFile(dir_ / "certutil"));
  trustRootCertificate(dir_ / "ca.cer");
  // Not even the parent folder of the database may be created when the tool is absent.
  EXPECT_TRUE(isNotFound(statPath(dir_ / ".pki").error()));
}

// The real NSS tool, when this machine has it: the certificate ends up trusted as a CA, once.
TEST(TrustStoreWithNss, TheCertificateIsTrustedUnderItsNickname) {
  testing::ScratchDir dir;
  ScopedEnv home("HOME", dir.path().string());
  const auto cer = dir / "zuvo-tolvareth-ca.cer";
  auto made = runQuiet(
      {"openssl",
       {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "ca.key").string(),
        "-subj", "/O=Tolvareth/CN=Test Local CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-days", "2", "-outform", "DER", "-out", cer.string()}});
  if (!made || *made != 0)
    GTEST_SKIP() << "needs the openssl program";
  // The exit status of -H is not looked at; getting a result at all shows that the program could
  // be started.
  if (!runQuiet({"certutil", {"-H"}}))
    GTEST_SKIP() << "needs NSS's certutil";

  // The second call meets a database that already holds the nickname, which must still be listed
  // once.
  trustRootCertificate(cer);
  trustRootCertificate(cer);

  const std::string db = "sql:" + (dir / ".pki" / "nssdb").string();
  auto listed = runCaptured({"certutil", {"-L", "-d", db}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->exitStatus, 0);
  const std::string& out = listed->out;
  const std::size_t at = out.find("Zuvo by Tolvareth Local CA");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("Zuvo by Tolvareth Local CA", at + 1), std::string::npos) << "once: " << out;
  // If the line has no newline after it, find gives npos, the count stays huge and substr stops at
  // the end of the text.
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find("C,,"), std::string::npos) << line;
}

} // namespace
} // namespace zuvo::platform
