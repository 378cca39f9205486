// Copies of the stand-in program (tests/windows/programs/stand_in.cpp) under the names of the
// programs the platform layer starts, in a scratch folder that comes first on PATH.
#pragma once

#include "win_fixture.hpp"

#include <windows.h>

namespace zuvo::platform::testing {

class StandIns : public ::testing::Test {
protected:
  StandIns() : path_(L"PATH", dir_.path().wstring() + L";" + currentPath()) {}

  // <name>.exe in the scratch folder; `out` is what it prints, `status` its exit status.
  void standIn(const std::string& name, const std::string& out = "", int status = 0) {
    ASSERT_TRUE(::CopyFileW(standInProgram().c_str(), (dir_ / (name + ".exe")).c_str(), FALSE))
        << name;
    ASSERT_TRUE(writeWholeFile(dir_ / (name + ".out"), out, 0644));
    ASSERT_TRUE(writeWholeFile(dir_ / (name + ".status"), std::to_string(status), 0644));
  }
  // What the copy reported: "cmdline", "args" or "stdio".
  std::string reported(const std::string& name, const std::string& what) {
    return fileText(dir_ / (name + "." + what));
  }

  ScratchDir dir_;

private:
  static std::wstring currentPath() {
    wchar_t buf[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", buf, 32768);
    return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
  }
  // Built beside the test program.
  static std::filesystem::path standInProgram() {
    wchar_t self[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
    return std::filesystem::path(std::wstring(self, n)).parent_path() / L"zuvo_stand_in.exe";
  }

  ScopedEnv path_;
};

} // namespace zuvo::platform::testing
