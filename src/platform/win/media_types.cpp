#include "platform/platform.hpp"
#include "platform/win/win_util.hpp"

#include <cwchar>

namespace zuvo::platform {

// Looked up on every call, so a program installed while the agent runs counts at once.
std::string registeredMediaType(std::string_view extension) {
  // "" or "." alone would name the key of every class, or none.
  if (extension.size() < 2 || extension[0] != '.')
    return {};
  const std::wstring key = win::wide(extension);
  wchar_t buf[256];
  DWORD bytes = sizeof(buf);
  if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, buf,
                     &bytes) != ERROR_SUCCESS)
    return {};
  return win::narrow(std::wstring_view(buf, ::wcsnlen(buf, bytes / sizeof(wchar_t))));
}

} // namespace zuvo::platform
