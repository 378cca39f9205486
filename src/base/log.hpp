// The agent log: standard error, one line per call, each prefixed with the local time of day.
#pragma once

#include <string_view>

namespace zuvo::log {

// Every later line starts with "HH:MM:SS " (24-hour local time, no date, no fractions).
void useTimeOfDayPrefix();

// Writes one whole line; lines from several threads never mix.
void line(std::string_view message);

} // namespace zuvo::log
