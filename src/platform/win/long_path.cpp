#include "platform/win/long_path.hpp"

#include <windows.h>

namespace zuvo::platform::win {
namespace {

bool isLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// \\?\..., \\.\... and \??\... go to the object manager as they are.
bool isDeviceForm(std::wstring_view p) {
  return p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\") || p.starts_with(L"\\??\\");
}

} // namespace

std::wstring extendedLengthForm(std::wstring_view p) {
  if (isDeviceForm(p))
    return std::wstring(p);
  if (p.size() >= 3 && isLetter(p[0]) && p[1] == L':' && p[2] == L'\\')
    return L"\\\\?\\" + std::wstring(p);
  if (p.size() >= 3 && p.starts_with(L"\\\\") && p[2] != L'\\')
    return L"\\\\?\\UNC\\" + std::wstring(p.substr(2));
  return std::wstring(p);
}

std::wstring apiPath(const std::filesystem::path& p) {
  const std::wstring& given = p.native();
  // A path that is extended already is taken as it is, as the system would take it.
  if (given.empty() || given.starts_with(L"\\\\?\\") || given.starts_with(L"\\??\\"))
    return given;
  const DWORD size = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0)
    return given; // the file function reports the same fault with its own code
  std::wstring full(size, L'\0');
  const DWORD n = ::GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size)
    return given;
  full.resize(n);
  return extendedLengthForm(full);
}

} // namespace zuvo::platform::win
