// The phone's date on a received file: which times count as plausible, and that the file gets
// exactly the time that was sent, to the millisecond.
#include "platform/platform.hpp"
#include "support/scratch.hpp"
#include "uploads/modified_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <sys/stat.h>

namespace zuvo::uploads {
namespace {

using platform::testing::ScratchDir;

// Counted in milliseconds, so it can be added to kNow and to the sent times without conversion.
constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
constexpr std::int64_t kNow = 1'750'000'000'000; // June 2025

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives the modification time in whole milliseconds, or -1 when stat fails. The division drops
// what is finer than a millisecond: 456'000'000 ns becomes 456.
std::int64_t mtimeMillis(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The rows sit on both sides of each bound: 315'532'800'000 is accepted and one millisecond less
// is refused, and a lead of exactly 86'400'000 ms is accepted but not one more. The extreme rows
// guard the arithmetic, since kMax + kDay would overflow and so would kMin - kNow.
TEST(PlausibleModified, Table) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Row {
    const char* what;
    std::int64_t modified, now;
    bool want;
  } rows[] = {
      {"a photo of last year", kNow - 365 * kDay, kNow, true},
      {"the first moment of 1980", 315'532'800'000, kNow, true},
      {"the last moment of 1979", 315'532'799'999, kNow, false},
      {"the epoch, a browser that knows no date", 0, kNow, false},
      {"before the epoch", -1'000, kNow, false},
      {"seconds instead of milliseconds", kNow / 1000, kNow, false},
      {"a day ahead of the PC's clock", kNow + kDay, kNow, true},
      {"a day and a millisecond ahead", kNow + kDay + 1, kNow, false},
      {"the far future", kMax, kNow, false},
      {"the far past", kMin, kNow, false},
      {"a PC clock at the end of time", kMax, kMax, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(plausibleModified(r.modified, r.now), r.want) << r.what;
}

TEST(KeepModified, SetsAPlausibleTimeToTheMillisecondAndLeavesOthers) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::int64_t taken = 1'623'752'430'456; // 2021-06-15 10:20:30.456 UTC
  // keepModified takes no clock, so the rows near the present are built from the real one. Being a
  // day away from the limit, the last row still holds if the test runs slowly.
  struct Row {
    const char* what;
    std::int64_t modified;
    bool kept;
  } rows[] = {
      {"last year's photo", taken, true},
      {"just now", nowMillis() - 5'000, true},
      {"1979", 300'000'000'000, false},
      {"two days ahead", nowMillis() + 2 * kDay, false},
  };
  for (const auto& r : rows) {
    const auto file = dir / "foto.jpg";
    ASSERT_TRUE(platform::writeWholeFile(file, "jpeg", 0644));
    // Read anew for each row, after the write and before the call, because a refused time must
    // leave exactly this value on the file.
    const std::int64_t written = mtimeMillis(file);
    keepModified(file, r.modified);
    if (r.kept)
      EXPECT_EQ(mtimeMillis(file), r.modified) << r.what;
    else
      EXPECT_EQ(mtimeMillis(file), written) << r.what;
  }
}

TEST(KeepModified, AMissingFileIsNoError) {
  ScratchDir dir;
  keepModified(dir / "gone.jpg", 1'623'752'430'456); // must neither throw nor create it
  EXPECT_FALSE(platform::statPath(dir / "gone.jpg"));
}

} // namespace
} // namespace zuvo::uploads
