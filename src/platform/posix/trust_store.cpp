#include "platform/platform.hpp"
#include "platform/posix/search_path.hpp"

#include <sys/stat.h>

namespace zuvo::platform {

#if defined(__APPLE__)
// The login keychain would ask the user for a password on every start; the PC's browser reaches
// the app through the setup page instead.
void trustRootCertificate(const std::filesystem::path&) {}
#else
namespace {

// The name the certificate is filed under; a new local CA replaces the one of an earlier start.
constexpr const char* kNickname = "Zuvo by Tolvareth Local CA";
// More than one copy under the nickname only comes from other tools; a few rounds remove them.
constexpr int kMostOldCopies = 8;

} // namespace

// Chromium and Firefox on Linux take their trusted roots from the user's shared NSS database,
// which NSS's certutil edits. Without that tool nothing happens, and nothing is ever printed.
void trustRootCertificate(const std::filesystem::path& cerFile) {
  if (!posix::findOnPath("certutil"))
    return;
  auto home = homeDir();
  if (!home)
    return;
  const std::filesystem::path dir = *home / ".pki" / "nssdb";
  const std::string db = "sql:" + pathToUtf8(dir);

  if (auto st = statPath(dir / "cert9.db"); !st && isNotFound(st.error())) {
    if (!createDirectories(dir))
      return;
    ::chmod(dir.c_str(), 0700); // the database may hold private keys of other programs
    auto made = runQuiet({"certutil", {"-N", "-d", db, "--empty-password"}});
    if (!made || *made != 0)
      return;
  }
  for (int i = 0; i < kMostOldCopies; ++i) {
    auto removed = runQuiet({"certutil", {"-D", "-d", db, "-n", kNickname}});
    if (!removed || *removed != 0)
      break;
  }
  (void)runQuiet(
      {"certutil", {"-A", "-d", db, "-n", kNickname, "-t", "C,,", "-i", pathToUtf8(cerFile)}});
}
#endif

} // namespace zuvo::platform
