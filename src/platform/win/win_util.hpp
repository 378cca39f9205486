// What every Windows file of the platform layer needs: UTF-16 strings at the API, error values
// with the system's own wording, and an owned HANDLE.
#pragma once

#include "base/owned.hpp"
#include "base/result.hpp"
#include "platform/win_text.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <windows.h>

namespace zuvo::platform::win {

inline std::wstring wide(std::string_view utf8) {
  const std::u16string u = utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

inline std::string narrow(std::wstring_view w) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// The system's message for the code, in the user's language, as UTF-8.
inline std::string errorText(DWORD err) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? narrow(std::wstring_view(buf, n)) : std::string();
  if (buf != nullptr)
    ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty())
    text = "error " + std::to_string(err);
  return text;
}

// The portable codes that callers test for; everything else keeps the system's code.
inline std::error_code codeOf(DWORD err) {
  switch (err) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_NET_NAME:
  case ERROR_INVALID_DRIVE:
    return std::make_error_code(std::errc::no_such_file_or_directory);
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return std::make_error_code(std::errc::file_exists);
  case ERROR_ACCESS_DENIED:
    return std::make_error_code(std::errc::permission_denied);
  default:
    return std::error_code(static_cast<int>(err), std::system_category());
  }
}

inline std::unexpected<Error> failWin(std::string_view what, DWORD err) {
  return fail(std::string(what) + ": " + errorText(err), codeOf(err));
}

inline std::unexpected<Error> failPath(std::string_view op, const std::filesystem::path& p,
                                       DWORD err) {
  const std::u8string name = p.u8string();
  return failWin(std::string(op) + " " + std::string(name.begin(), name.end()), err);
}

// Every HANDLE that this layer opens: a failed open (null or INVALID_HANDLE_VALUE) holds none.
using Handle = Owned<void, ::CloseHandle>;
inline Handle own(HANDLE h) {
  return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// An environment variable as UTF-8; nullopt when unset.
inline std::optional<std::string> envVar(const wchar_t* name) {
  std::wstring buf(256, L'\0');
  for (int round = 0; round < 4; ++round) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
      return std::string();
    }
    if (n < buf.size())
      return narrow(std::wstring_view(buf.data(), n));
    buf.resize(n); // n counts the terminating null when the buffer was too small
  }
  return std::nullopt;
}

} // namespace zuvo::platform::win
