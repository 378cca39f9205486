#include "platform/platform.hpp"

namespace zuvo::platform {

// char8_t keeps the conversion exact: std::filesystem converts UTF-8 to the native encoding
// (UTF-16 on Windows), where path(std::string) would use the ANSI code page.
std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

bool isNotFound(const Error& e) {
  return e.code == std::errc::no_such_file_or_directory;
}

} // namespace zuvo::platform
