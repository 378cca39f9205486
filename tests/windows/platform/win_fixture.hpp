// Fixtures for the tests of the platform layer's Windows side: a scratch folder, an environment
// variable set for one test, and stand-in programs first on PATH.
#pragma once

#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <windows.h>

namespace zuvo::platform::testing {

inline std::wstring wideOf(std::string_view utf8) {
  return pathFromUtf8(utf8).wstring();
}

// A fresh folder under the temporary folder, removed with what it holds.
class ScratchDir {
public:
  ScratchDir() {
    static int serial = 0;
    path_ = tempDir() / ("zuvo-windows-" + std::to_string(::GetCurrentProcessId()) + "-" +
                         std::to_string(++serial));
    EXPECT_TRUE(createDirectories(path_)) << path_;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view utf8) const {
    return path_ / pathFromUtf8(utf8);
  }

private:
  std::filesystem::path path_;
};

// Sets the variable in the process's environment block, the one GetEnvironmentVariableW reads
// and child processes inherit; nullopt removes it. The old value comes back afterwards.
class ScopedEnv {
public:
  ScopedEnv(std::wstring name, std::optional<std::wstring> value) : name_(std::move(name)) {
    wchar_t buf[32768];
    const DWORD n = ::GetEnvironmentVariableW(name_.c_str(), buf, 32768);
    if (n > 0 && n < 32768)
      old_ = std::wstring(buf, n);
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

inline std::string fileText(const std::filesystem::path& p) {
  auto got = readWholeFile(p);
  return got ? *got : std::string();
}

// Waits, within a generous bound, for a file that a detached child writes last (by rename).
inline bool waitForFile(const std::filesystem::path& p) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!statPath(p)) {
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

} // namespace zuvo::platform::testing
