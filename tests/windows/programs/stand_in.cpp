// Plays a program that the platform layer starts (certutil.exe, powershell.exe, explorer.exe, ...)
// under whatever name it was copied to. Beside itself, for a copy named <name>.exe:
//   <name>.cmdline   written: the exact command line it received, as UTF-8
//   <name>.args      written: each argument after the program as [argument], as UTF-8
//   <name>.stdio     written: what its standard input, output and error are (null, pipe, file)
//   <name>.out       read, if there: written to standard output unchanged
//   <name>.status    read, if there: the exit status (0 otherwise)
// The reports are written under a temporary name and then renamed, so a test that waits for one
// never reads half of it.
// shellapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <iterator>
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

void report(const std::wstring& path, const std::string& text) {
  const std::wstring tmp = path + L".tmp";
  {
    std::ofstream f(tmp.c_str(), std::ios::binary);
    f << text;
  }
  ::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string slurp(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The null device is a character device to GetFileType, as a console is; the console also
// answers GetConsoleMode, which the null device does not.
std::string kindOf(DWORD which) {
  const HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return "none";
  switch (::GetFileType(h)) {
  case FILE_TYPE_PIPE:
    return "pipe";
  case FILE_TYPE_DISK:
    return "file";
  case FILE_TYPE_CHAR: {
    DWORD mode = 0;
    return ::GetConsoleMode(h, &mode) ? "console" : "null";
  }
  default:
    return "other";
  }
}

} // namespace

int wmain() {
  wchar_t self[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
  std::wstring stem(self, n);
  stem.erase(stem.rfind(L'.'));

  const std::wstring line = ::GetCommandLineW();
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
  std::string args;
  for (int i = 1; i < argc; ++i)
    args += "[" + utf8(argv[i]) + "]";
  ::LocalFree(argv);

  report(stem + L".cmdline", utf8(line));
  report(stem + L".args", args);
  report(stem + L".stdio", kindOf(STD_INPUT_HANDLE) + " " + kindOf(STD_OUTPUT_HANDLE) + " " +
                               kindOf(STD_ERROR_HANDLE));

  const std::string out = slurp(stem + L".out");
  ::_setmode(::_fileno(stdout), _O_BINARY);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  const std::string status = slurp(stem + L".status");
  return status.empty() ? 0 : std::stoi(status);
}
