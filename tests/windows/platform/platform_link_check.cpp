// Built by the mingw preset only: every platform call linked against the Windows import
// libraries, so that a missing library shows here and not first on a Windows machine. Running it
// on Windows prints what the platform layer sees.
#include "platform/platform.hpp"

#include <cstdio>

using namespace zuvo::platform;

int main() {
  const Utf8Console console;
  raiseOpenFileLimit();
  std::printf("host %s\n", hostName().c_str());
  std::printf("reserved device names %d\n", reservedDeviceNames());
  std::printf("case-insensitive names %d\n", caseInsensitiveNames());
  std::printf("home %s\n", pathToUtf8(homeDir().value_or("")).c_str());
  std::printf("local app data %s\n", pathToUtf8(localAppData()).c_str());
  std::printf("temp %s\n", pathToUtf8(tempDir()).c_str());
  if (auto list = interfaces()) {
    for (const Interface& itf : *list)
      std::printf("%s up=%d loopback=%d default-route=%d addresses=%zu\n", itf.name.c_str(), itf.up,
                  itf.loopback, itf.defaultRoute, itf.addresses.size());
  }
  const auto scratch = tempDir() / "zuvo-link-check";
  (void)createDirectories(scratch);
  (void)writeWholeFile(scratch / "a", "x", 0644);
  (void)renameNoReplace(scratch / "a", scratch / "b");
  (void)renameReplacing(scratch / "b", scratch / "c");
  (void)setModTime(scratch / "c", 1'623'752'430'456);
  if (auto f = File::open(scratch / "c", File::Mode::Read)) {
    char buf[4];
    (void)f->readAt(0, buf);
    (void)f->stat();
  }
  if (auto f = File::open(scratch / "c", File::Mode::WriteExisting)) {
    f->startWriteback(0, 1);
    std::printf("flush %d\n", f->flushData().has_value());
  }
  std::printf("flush folder %d\n", flushFolder(scratch).has_value());
  (void)readWholeFile(scratch / "c");
  (void)removeFile(scratch / "c");
  std::printf("owner only %d\n", writeOwnerOnlyFile(scratch / "k", "x").has_value());
  (void)restrictToOwner(scratch / "k");
  (void)restrictFolderToOwner(scratch);
  std::printf("wiped %d\n", wipeAndRemove(scratch / "k").has_value());
  (void)statPath(scratch);
  (void)statNoFollow(scratch);
  if (auto got = runCaptured({"cmd.exe", {"/c", "echo", "zuvo"}}))
    std::printf("captured %d %s", got->exitStatus, got->out.c_str());
  (void)runQuiet({"cmd.exe", {"/c", "exit", "3"}});
  std::printf(".mov is %s\n", registeredMediaType(".mov").c_str());
  if (false) {
    // Linked, not run: these act on the user's desktop and certificate store.
    (void)startDetached({"cmd.exe", {}});
    (void)openInBrowser("http://127.0.0.1/");
    (void)showFolder(scratch);
    trustRootCertificate(scratch / "ca.cer");
    (void)pickFiles();
    StopSignals stop;
    (void)stop.wait();
  }
  return 0;
}
