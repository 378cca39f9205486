// File modes as the platform layer leaves them, under a umask each test suite chooses.
#pragma once

#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace zuvo::platform {

// The permission bits of p, or -1 when it cannot be read.
inline int modeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets the umask for the test and puts the old one back after it, with a scratch folder to work in.
template <mode_t Mask> class WithUmask : public ::testing::Test {
protected:
  void SetUp() override { old_ = ::umask(Mask); }
  void TearDown() override { ::umask(old_); }
  testing::ScratchDir dir_;

private:
  mode_t old_ = 0;
};

} // namespace zuvo::platform
