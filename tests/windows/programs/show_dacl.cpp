// Prints, for each file named on the command line, whether its access list is the current user's
// alone, and the list itself: "owner-only D:P(A;;FA;;;S-1-5-21-...)" or "open D:(...)". The Wine
// tests run it on the Windows agent's files, in the agent's own Wine prefix.
#include "dacl_text.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty())
    return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY); // "\n" alone through the pipe
  for (int i = 1; i < argc; ++i) {
    const std::wstring dacl = zuvo::windows_test::daclText(argv[i]);
    std::printf("%s %s\n", zuvo::windows_test::ownerOnly(dacl) ? "owner-only" : "open",
                dacl.empty() ? "unreadable" : utf8(dacl).c_str());
  }
  return 0;
}
