#include "trust/cert_time.hpp"

namespace zuvo::trust {

std::chrono::sys_seconds addCalendarYears(std::chrono::sys_seconds t, int years) {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  // sys_days of a date with a day past the month's end counts on into the next month (the
  // standard fixes this for any valid year and month), so 29 February becomes 1 March.
  const year_month_day moved{date.year() + std::chrono::years{years}, date.month(), date.day()};
  return sys_days{moved} + (t - day);
}

} // namespace zuvo::trust
