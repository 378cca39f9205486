// Clearing the partial folder at start-up: which files an abandoned upload leaves, which files
// stay, and what is counted.
#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "uploads/abandoned.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zuvo::uploads {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScratchDir;

constexpr std::int64_t kNow = 1'750'000'000; // Unix seconds
constexpr std::int64_t kDay = 24 * 60 * 60;

class Abandoned : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_TRUE(platform::createDirectories(partial_));
  }
  // A file of `size` bytes last changed `age` seconds before kNow.
  void put(const std::string& name, std::size_t size, std::int64_t age) {
    const fs::path p = partial_ / name;
    ASSERT_TRUE(platform::writeWholeFile(p, std::string(size, 'x'), 0600));
    ASSERT_TRUE(platform::setModTime(p, (kNow - age) * 1000));
  }
  std::set<std::string> left() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(partial_))
      out.insert(e.path().filename().string());
    return out;
  }

  ScratchDir scratch_;
  fs::path partial_ = scratch_ / "partial";
};

TEST_F(Abandoned, RemovesWhatWasLeftAloneForMoreThanAWeek) {
  put("old.json", 120, 8 * kDay); // both old: gone
  put("old.part", 1000, 9 * kDay);
  put("moving.json", 130, 30 * kDay); // a chunk came yesterday: stays
  put("moving.part", 2000, 1 * kDay);
  put("restarted.json", 140, 1 * kDay); // started again on another day: stays
  put("restarted.part", 3000, 20 * kDay);
  put("week.json", 150, 7 * kDay); // exactly a week: stays
  put("week.part", 4000, 7 * kDay);
  put("orphan.part", 500, 10 * kDay); // data whose record was never written: gone
  put("lonely.json", 90, 9 * kDay);   // a record whose data is gone: gone
  put("fresh-only.part", 600, 2 * kDay);
  // Not an upload's files: stay.
  put("notes.txt", 10, 30 * kDay);
  put("a.b.part", 10, 30 * kDay);
  put(".json", 10, 30 * kDay);
  put("UPPER.PART", 10, 30 * kDay);
  ASSERT_TRUE(platform::createDirectories(partial_ / "folder.part"));
  ASSERT_TRUE(platform::setModTime(partial_ / "folder.part", (kNow - 30 * kDay) * 1000));
  const fs::path outside = scratch_ / "elsewhere.bin";
  ASSERT_TRUE(platform::writeWholeFile(outside, "keep me", 0600));
  ASSERT_TRUE(platform::setModTime(outside, (kNow - 30 * kDay) * 1000));
  fs::create_symlink(outside, partial_ / "link.part");

  const Removed removed = removeAbandoned(partial_, kNow);

  EXPECT_EQ(removed.uploads, 3);
  EXPECT_EQ(removed.bytes, 120 + 1000 + 500 + 90);
  EXPECT_EQ(left(),
            (std::set<std::string>{"moving.json", "moving.part", "restarted.json", "restarted.part",
                                   "week.json", "week.part", "fresh-only.part", "notes.txt",
                                   "a.b.part", ".json", "UPPER.PART", "folder.part", "link.part"}));
  EXPECT_TRUE(platform::statPath(outside));
}

TEST_F(Abandoned, AMissingFolderOrAnEmptyOneRemovesNothing) {
  EXPECT_EQ(removeAbandoned(partial_, kNow).uploads, 0);
  EXPECT_EQ(removeAbandoned(scratch_ / "nowhere", kNow).uploads, 0);
}

} // namespace
} // namespace zuvo::uploads
