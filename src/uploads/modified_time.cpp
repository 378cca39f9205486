/*
 * Gives a received file the modification time it was sent with, provided that time passes a range
 * check against the system clock.
 */
#include "uploads/modified_time.hpp"

#include "platform/platform.hpp"

#include <chrono>
#include <limits>

namespace zuvo::uploads {

bool plausibleModified(std::int64_t modifiedMillis, std::int64_t nowMillis) {
  // Adding the day could overflow near the maximum, so the bound stops there. For a `nowMillis` of
  // 1'000'000'000'000 it is 1'000'086'400'000.
  const std::int64_t latest =
      nowMillis > std::numeric_limits<std::int64_t>::max() - kMostAheadMillis
          ? std::numeric_limits<std::int64_t>::max()
          : nowMillis + kMostAheadMillis;
  return modifiedMillis >= kEarliestModifiedMillis && modifiedMillis <= latest;
}

void keepModified(const std::filesystem::path& file, std::int64_t modifiedMillis) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (plausibleModified(modifiedMillis, now))
    (void)platform::setModTime(file, modifiedMillis);
}

} // namespace zuvo::uploads
