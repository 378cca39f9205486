#include "platform/platform.hpp"
#include "platform/win/win_util.hpp"

#include <userenv.h>
#include <vector>

namespace zuvo::platform {

std::filesystem::path localAppData() {
  return pathFromUtf8(win::envVar(L"LOCALAPPDATA").value_or(""));
}

Result<std::filesystem::path> homeDir() {
  // The variable first, as other programs of the user read it; the profile of the process's
  // token when the environment lacks it.
  if (auto v = win::envVar(L"USERPROFILE"); v && !v->empty())
    return pathFromUtf8(*v);
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken))
    return win::failWin("home folder", ::GetLastError());
  const win::Handle token = win::own(rawToken);
  DWORD size = 0;
  ::GetUserProfileDirectoryW(rawToken, nullptr, &size);
  std::vector<wchar_t> buf(size + 1);
  if (!::GetUserProfileDirectoryW(rawToken, buf.data(), &size))
    return win::failWin("home folder", ::GetLastError());
  return std::filesystem::path(buf.data());
}

std::filesystem::path tempDir() {
  wchar_t buf[MAX_PATH + 2] = L"";
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1)
    return std::filesystem::path(L"C:\\Windows\\Temp");
  std::wstring dir(buf, n);
  // The answer ends with a backslash; a path joined to it must not get two.
  if (dir.size() > 3 && dir.back() == L'\\')
    dir.pop_back();
  return std::filesystem::path(dir);
}

std::string hostName() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0)
    return {};
  std::wstring buf(size, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &size))
    return {};
  buf.resize(size);
  return win::narrow(buf);
}

// CON, NUL, COM1 and the rest open the device in every folder, whatever the extension.
bool reservedDeviceNames() {
  return true;
}

// NTFS and FAT keep the case they are given but find a name in any case: "a.part" and "A.part"
// are one file.
bool caseInsensitiveNames() {
  return true;
}

} // namespace zuvo::platform
