#include "http/http_date.hpp"

#include <array>
#include <cstdio>

namespace zuvo::http {

std::string httpDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  std::array<char, 32> out{};
  const int n =
      std::snprintf(out.data(), out.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                    kDays[weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                    kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()));
  return std::string(out.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

const std::string& httpDateNow() {
  using namespace std::chrono;
  thread_local std::string text;
  thread_local sys_seconds made{};
  const auto now = floor<seconds>(system_clock::now());
  if (text.empty() || now != made) {
    made = now;
    text = httpDate(now);
  }
  return text;
}

} // namespace zuvo::http
