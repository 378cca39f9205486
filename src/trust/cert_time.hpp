// Calendar arithmetic for certificate validity periods.
#pragma once

#include <chrono>

namespace zuvo::trust {

// The same date and time of day `years` calendar years later, counted in UTC. A 29 February
// without a counterpart rolls over into 1 March, as normalising day 29 of a 28-day month does.
std::chrono::sys_seconds addCalendarYears(std::chrono::sys_seconds t, int years);

} // namespace zuvo::trust
