#include "trust/cert_time.hpp"
#include "unit/trust/cert_inspect.hpp"

#include <gtest/gtest.h>

namespace zuvo::trust {
namespace {

using zuvo::testing::utc;

TEST(CertTime, AddsCalendarYearsAndRollsTheLeapDayIntoMarch) {
  struct Row {
    std::chrono::sys_seconds from;
    int years;
    std::chrono::sys_seconds want;
  } rows[] = {
      {utc(2024, 2, 29, 12, 34, 56), 10, utc(2034, 3, 1, 12, 34, 56)},
      {utc(2024, 2, 29, 23, 59, 59), 1, utc(2025, 3, 1, 23, 59, 59)},
      {utc(2024, 2, 29), 4, utc(2028, 2, 29)},
      {utc(2024, 2, 28, 8), 1, utc(2025, 2, 28, 8)},
      {utc(2023, 3, 1), 1, utc(2024, 3, 1)},
      {utc(2024, 12, 31, 23, 59, 59), 1, utc(2025, 12, 31, 23, 59, 59)},
      {utc(2045, 6, 1, 6), 10, utc(2055, 6, 1, 6)},
      {utc(1970, 1, 1), 10, utc(1980, 1, 1)},
      {utc(2024, 2, 29), -1, utc(2023, 3, 1)},
  };
  for (const auto& row : rows)
    EXPECT_EQ(addCalendarYears(row.from, row.years), row.want)
        << row.from.time_since_epoch().count() << " + " << row.years;
}

} // namespace
} // namespace zuvo::trust
