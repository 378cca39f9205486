// Small fixtures for tests that meet the system: a scratch folder, an environment variable set
// for one test, stand-in programs put first on PATH, and a bounded wait for what a detached child
// leaves.
#pragma once

#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace zuvo::platform::testing {

class ScratchDir {
public:
  ScratchDir() {
    std::string tmpl = (tempDir() / "zuvo-platform-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr)
      path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

class ScopedEnv {
public:
  // nullopt unsets the variable for the test.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str()))
      old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes an executable shell script.
inline void writeScript(const std::filesystem::path& p, const std::string& body) {
  ASSERT_TRUE(writeWholeFile(p, "#!/bin/sh\n" + body, 0755)) << p;
}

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
