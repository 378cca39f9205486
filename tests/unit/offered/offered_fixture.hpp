// A registry with its lock and state file in a scratch folder, lent to the offered-file handlers
// as the Agent lends its own.
#pragma once

#include "offered/registry_ref.hpp"
#include "offered/state_file.hpp"
#include "support/engine/recorder.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace zuvo::offered {

// A recorder that runs a check before every write of the body, to see what is locked meanwhile.
class WatchedWriter final : public http::ResponseWriter {
public:
  explicit WatchedWriter(std::function<void()> onWrite) : onWrite_(std::move(onWrite)) {}
  http::Header& header() override { return rec.header(); }
  void writeHeader(int status) override { rec.writeHeader(status); }
  Result<void> write(std::string_view bytes) override {
    onWrite_();
    return rec.write(bytes);
  }
  Result<void> flush() override { return rec.flush(); }

  test::Recorder rec;

private:
  std::function<void()> onWrite_;
};

class OfferedTest : public ::testing::Test {
protected:
  static constexpr char kToken[] = "00112233445566778899aabbccddeeff0011";

  RegistryRef reg() {
    return {mu_, files_, [this] {
              std::shared_lock lock(mu_);
              saveState(state_, kToken, files_);
              ++saves_;
            }};
  }

  // A file in the scratch folder with the given bytes and modification time (Unix seconds).
  std::filesystem::path file(const std::string& name, const std::string& bytes,
                             std::int64_t modUnix = 1600000000) {
    const auto p = dir_ / name;
    EXPECT_TRUE(platform::createDirectories(p.parent_path()));
    EXPECT_TRUE(platform::writeWholeFile(p, bytes, 0644)) << p;
    setModTime(p, modUnix);
    return p;
  }

  static void setModTime(const std::filesystem::path& p, std::int64_t unix) {
    using namespace std::chrono;
    std::error_code ec;
    std::filesystem::last_write_time(p, file_clock::from_sys(sys_seconds{seconds{unix}}), ec);
    EXPECT_FALSE(ec) << p;
  }

  std::string stateText() const { return platform::testing::fileText(state_); }

  // A reply may name the file, never where it lives.
  void expectNoPath(const std::string& body) const {
    EXPECT_EQ(body.find(dir_.path().string()), std::string::npos) << body;
    EXPECT_EQ(body.find("\"path\""), std::string::npos) << body;
  }

  platform::testing::ScratchDir dir_;
  std::filesystem::path state_ = dir_ / "state.json";
  std::shared_mutex mu_;
  Registry files_;
  std::atomic<int> saves_ = 0;
};

} // namespace zuvo::offered
