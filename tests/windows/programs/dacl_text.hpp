// A file's access list read back from the system, in the security descriptor string format
// (SDDL): "D:P(A;;FA;;;S-1-5-21-...)" is a protected list (P) with one entry that allows (A) full
// access (FA) to that account. Shared by the platform tests and the program that the Wine tests
// run on the agent's files.
#pragma once

// sddl.h and aclapi.h need windows.h first.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <string>
#include <vector>

namespace zuvo::windows_test {

// "" when the list cannot be read.
inline std::wstring daclText(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return {};
  wchar_t* text = nullptr;
  std::wstring out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
    out = text;
  ::LocalFree(text);
  ::LocalFree(sd);
  return out;
}

// The account the process runs as, "S-1-5-21-...".
inline std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::wstring out;
  wchar_t* text = nullptr;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    out = text;
  ::LocalFree(text);
  ::CloseHandle(token);
  return out;
}

// Whether the list is what restrictToOwner leaves: the current user alone with full access, in a
// protected list (Windows). Wine keeps a file's access as its Unix mode bits and builds the list
// from them when asked, with SYSTEM always in it and no protection flag, so there the same file
// reads as SYSTEM and the user with full access, and no one else.
inline bool ownerOnly(const std::wstring& dacl) {
  const std::wstring user = currentUserSid();
  return !user.empty() && (dacl == L"D:P(A;;FA;;;" + user + L")" ||
                           dacl == L"D:(A;;FA;;;SY)(A;;FA;;;" + user + L")");
}

} // namespace zuvo::windows_test
