// The phone's own date for a received file. The start request carries the file's modification
// time in milliseconds since 1970; the finish gives it to the received file, so that photos sort
// by the day they were taken rather than the day they were sent. A time that cannot be right is
// left out and the file keeps the time it was written.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zuvo::uploads {

// 1980-01-01 00:00:00 UTC: nothing a phone holds is older, and FAT volumes keep no earlier date.
inline constexpr std::int64_t kEarliestModifiedMillis = 315'532'800'000;
// How far ahead of the PC's clock a time may lie: the phone's clock may run ahead of the PC's.
inline constexpr std::int64_t kMostAheadMillis = 24 * 60 * 60 * 1000;

// From 1980 on, and at most a day ahead of `nowMillis`.
bool plausibleModified(std::int64_t modifiedMillis, std::int64_t nowMillis);

// Sets the file's modification time to `modifiedMillis` when it is plausible against the PC's
// clock now; otherwise, or when the system refuses, the file keeps its time.
void keepModified(const std::filesystem::path& file, std::int64_t modifiedMillis);

} // namespace zuvo::uploads
