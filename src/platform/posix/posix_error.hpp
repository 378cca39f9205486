// Error values from errno, worded like "open /a/b: No such file or directory".
#pragma once

#include "base/result.hpp"

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zuvo::platform::posix {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); overloads pick.
inline const char* strerrorText(const char* text, const char*) {
  return text;
}
inline const char* strerrorText(int, const char* buf) {
  return buf;
}

inline std::string errnoText(int err) {
  char buf[256] = "";
  return strerrorText(strerror_r(err, buf, sizeof buf), buf);
}

inline std::unexpected<Error> failErrno(std::string_view what, int err) {
  return fail(std::string(what) + ": " + errnoText(err),
              std::error_code(err, std::generic_category()));
}

inline std::unexpected<Error> failPath(std::string_view op, const std::filesystem::path& p,
                                       int err) {
  return failErrno(std::string(op) + " " + p.string(), err);
}

} // namespace zuvo::platform::posix
