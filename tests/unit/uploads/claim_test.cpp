// Claiming a name in the received folder, with the race and the move across volumes staged
// through the replaceable steps.
#include "platform/platform.hpp"
#include "support/file_text.hpp"
#include "support/scratch.hpp"
#include "uploads/claim.hpp"
#include "uploads/naming.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace zuvo::uploads {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScratchDir;
using test::currentUmask;

class Claim : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_TRUE(platform::createDirectories(recv_));
    ASSERT_TRUE(platform::writeWholeFile(part_, "payload", 0600));
  }
  void put(const fs::path& p, std::string_view bytes) {
    ASSERT_TRUE(platform::writeWholeFile(p, bytes, 0644));
  }
  std::string text(const fs::path& p) { return platform::readWholeFile(p).value_or("<no file>"); }

  // A chooser whose first `lost` choices another finish claims just before this one moves.
  MoveSteps racing(int lost) {
    MoveSteps steps = defaultMoveSteps();
    steps.choose = [this, lost](const fs::path& folder, std::string_view name,
                                std::int64_t from) mutable -> Result<FreeName> {
      auto free = freeNameFrom(folder, name, from);
      if (free && lost-- > 0)
        put(free->path, "theirs");
      return free;
    };
    return steps;
  }

  static Result<void> crossDevice(const fs::path&, const fs::path&) {
    return fail(std::make_error_code(std::errc::cross_device_link));
  }

  ScratchDir scratch_;
  fs::path recv_ = scratch_ / "recv";
  fs::path part_ = scratch_ / "u.part";
};

TEST_F(Claim, RenamesIntoTheFirstFreeName) {
  put(recv_ / "foto.jpg", "old");
  const auto to = moveToFreeName(part_, recv_, "foto.jpg");
  ASSERT_TRUE(to);
  EXPECT_EQ(*to, recv_ / "foto (2).jpg");
  EXPECT_EQ(text(*to), "payload");
  EXPECT_EQ(text(recv_ / "foto.jpg"), "old");
  EXPECT_FALSE(platform::statPath(part_));
}

TEST_F(Claim, NameTakenAfterChoosingIsChosenAgainNotReplaced) {
  const auto to = moveToFreeName(part_, recv_, "foto.jpg", racing(2));
  ASSERT_TRUE(to);
  EXPECT_EQ(*to, recv_ / "foto (3).jpg");
  EXPECT_EQ(text(recv_ / "foto.jpg"), "theirs");
  EXPECT_EQ(text(recv_ / "foto (2).jpg"), "theirs");
  EXPECT_EQ(text(*to), "payload");
}

// Something the search takes for free but the move finds taken (on a file system that folds
// case, say, or a link the search could not see as one): the move goes on to the next name
// instead of being given the same one until it gives up.
TEST_F(Claim, ANameTheSearchSeesFreeButTheMoveFindsTakenIsPassedOver) {
  MoveSteps steps = defaultMoveSteps();
  steps.rename = [this](const fs::path& from, const fs::path& to) -> Result<void> {
    if (to == recv_ / "foto.jpg")
      return fail(std::make_error_code(std::errc::file_exists));
    return platform::renameNoReplace(from, to);
  };
  const auto to = moveToFreeName(part_, recv_, "foto.jpg", steps);
  ASSERT_TRUE(to) << to.error().text;
  EXPECT_EQ(*to, recv_ / "foto (2).jpg");
  EXPECT_EQ(text(*to), "payload");
}

TEST_F(Claim, AcrossVolumesCopiesIntoAnExclusiveNewFile) {
  MoveSteps steps = racing(1);
  steps.rename = crossDevice;
  const auto to = moveToFreeName(part_, recv_, "foto.jpg", steps);
  ASSERT_TRUE(to);
  EXPECT_EQ(*to, recv_ / "foto (2).jpg");
  EXPECT_EQ(text(recv_ / "foto.jpg"), "theirs");
  EXPECT_EQ(text(*to), "payload");
  EXPECT_FALSE(platform::statPath(part_)); // removed once copied
  struct stat st {};
  ASSERT_EQ(::stat(to->c_str(), &st), 0);
  EXPECT_EQ(static_cast<int>(st.st_mode & 0777), 0666 & ~currentUmask());
}

TEST_F(Claim, CopyThatCannotCreateFailsAndKeepsTheUpload) {
  MoveSteps steps = defaultMoveSteps();
  steps.rename = crossDevice;
  EXPECT_FALSE(moveToFreeName(part_, scratch_ / "missing", "foto.jpg", steps));
  EXPECT_EQ(text(part_), "payload");
}

TEST_F(Claim, GivesUpWhenEveryChosenNameIsTakenFirst) {
  MoveSteps steps = defaultMoveSteps();
  int chosen = 0;
  steps.choose = [&](const fs::path& folder, std::string_view, std::int64_t) -> Result<FreeName> {
    ++chosen;
    put(folder / "foto.jpg", "theirs");
    return FreeName{folder / "foto.jpg", 1};
  };
  EXPECT_FALSE(moveToFreeName(part_, recv_, "foto.jpg", steps));
  EXPECT_EQ(chosen, kMaxClaims);
  EXPECT_EQ(text(part_), "payload");
}

TEST_F(Claim, NoFreeNameFails) {
  EXPECT_FALSE(moveToFreeName(part_, recv_, std::string(300, 'n') + ".txt"));
  EXPECT_EQ(text(part_), "payload");
}

} // namespace
} // namespace zuvo::uploads
