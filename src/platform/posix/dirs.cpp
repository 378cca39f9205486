#include "platform/platform.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace zuvo::platform {
namespace {

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

} // namespace

std::filesystem::path localAppData() {
  if (std::string v = envText("LOCALAPPDATA"); !v.empty())
    return pathFromUtf8(v);
  // The XDG rule: a relative value is invalid and is ignored.
  if (std::string v = envText("XDG_DATA_HOME"); !v.empty() && v.front() == '/')
    return pathFromUtf8(v);
  if (auto home = homeDir())
    return *home / ".local" / "share";
  return {};
}

Result<std::filesystem::path> homeDir() {
  if (std::string v = envText("HOME"); !v.empty())
    return pathFromUtf8(v);
  // No HOME (a service, a stripped environment): the password database still knows.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return pathFromUtf8(found->pw_dir);
  return fail("$HOME is not defined");
}

std::filesystem::path tempDir() {
  if (std::string v = envText("TMPDIR"); !v.empty())
    return pathFromUtf8(v);
  return "/tmp";
}

std::string hostName() {
  char buf[256 + 1] = "";
  if (::gethostname(buf, sizeof buf - 1) != 0)
    return {};
  buf[sizeof buf - 1] = '\0';
  return buf;
}

// Every name in a folder is a file name here.
bool reservedDeviceNames() {
  return false;
}

// Linux's file systems tell "a" and "A" apart.
bool caseInsensitiveNames() {
  return false;
}

} // namespace zuvo::platform
