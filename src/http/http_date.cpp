/*
 * Converts between Unix seconds and HTTP date text. Parsing tries three forms in turn, each with a
 * fresh Scanner over the whole text; the first mismatch sticks, so a form runs straight through
 * and checks ok() once at the end. The fields then pass through toUnix, which checks ranges and
 * the calendar. The current time's text is cached per thread and made again when the second
 * changes.
 */
#include "http/http_date.hpp"

#include "http/header.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace zuvo::http {

namespace {

using namespace std::chrono;

// Sunday comes first because formatHttpDate indexes this table with weekday::c_encoding(), where
// Sunday is 0.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Consumes the parts of one date form from left to right; any mismatch leaves ok false.
class Scanner {
public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Text left over after the last part is a mismatch too.
  bool ok() const { return ok_ && s_.empty(); }

  void literal(std::string_view lit) {
    if (ok_ && s_.starts_with(lit))
      s_.remove_prefix(lit.size());
    else
      ok_ = false;
  }

  // Gives the index of the name found, ignoring case. The 0 given on a mismatch looks like a real
  // index, so a result counts only once ok() has been checked.
  template <std::size_t N> int name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (s_.size() >= names[i].size() &&
          equalsIgnoreCase(s_.substr(0, names[i].size()), names[i])) {
        s_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return 0;
  }

  // Between minDigits and maxDigits decimal digits.
  int number(std::size_t minDigits, std::size_t maxDigits) {
    std::size_t n = 0;
    int v = 0;
    // Stops at maxDigits even if more digits follow: number(2, 2) on "123" takes 12 and leaves "3"
    // for the next literal to refuse.
    while (ok_ && n < maxDigits && n < s_.size() && s_[n] >= '0' && s_[n] <= '9')
      v = v * 10 + (s_[n++] - '0');
    if (n < minDigits)
      ok_ = false;
    if (ok_)
      s_.remove_prefix(n);
    return v;
  }

  void optionalSpace() {
    if (ok_ && s_.starts_with(' '))
      s_.remove_prefix(1);
  }

private:
  std::string_view s_;
  bool ok_ = true;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<std::int64_t> toUnix(const Fields& f) {
  // The day is left to ymd.ok(), which knows month lengths and leap years, so 30 Feb gives
  // nullopt.
  if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 59)
    return std::nullopt;
  const year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)},
                           day{static_cast<unsigned>(f.day)}};
  if (!ymd.ok())
    return std::nullopt;
  const seconds t =
      sys_days{ymd}.time_since_epoch() + hours{f.hour} + minutes{f.minute} + seconds{f.second};
  return static_cast<std::int64_t>(t.count());
}

void clock(Scanner& sc, Fields& f) {
  f.hour = sc.number(1, 2);
  sc.literal(":");
  f.minute = sc.number(2, 2);
  sc.literal(":");
  f.second = sc.number(2, 2);
}

std::optional<std::int64_t> imfFixdate(std::string_view s) {
  Scanner sc(s);
  Fields f;
  sc.name(kShortDays);
  sc.literal(", ");
  f.day = sc.number(2, 2);
  sc.literal(" ");
  f.month = sc.name(kMonths) + 1;
  sc.literal(" ");
  f.year = sc.number(4, 4);
  sc.literal(" ");
  clock(sc, f);
  sc.literal(" GMT");
  return sc.ok() ? toUnix(f) : std::nullopt;
}

std::optional<std::int64_t> rfc850(std::string_view s) {
  Scanner sc(s);
  Fields f;
  sc.name(kLongDays);
  sc.literal(", ");
  f.day = sc.number(2, 2);
  sc.literal("-");
  f.month = sc.name(kMonths) + 1;
  sc.literal("-");
  const int yy = sc.number(2, 2);
  // Two-digit years pivot at 69: "69" becomes 1969 and "68" becomes 2068.
  f.year = yy + (yy >= 69 ? 1900 : 2000);
  sc.literal(" ");
  clock(sc, f);
  sc.literal(" GMT");
  return sc.ok() ? toUnix(f) : std::nullopt;
}

std::optional<std::int64_t> asctime(std::string_view s) {
  Scanner sc(s);
  Fields f;
  sc.name(kShortDays);
  sc.literal(" ");
  f.month = sc.name(kMonths) + 1;
  sc.literal(" ");
  sc.optionalSpace(); // days below 10 are padded with a space
  f.day = sc.number(1, 2);
  sc.literal(" ");
  clock(sc, f);
  sc.literal(" ");
  f.year = sc.number(4, 4);
  return sc.ok() ? toUnix(f) : std::nullopt;
}

} // namespace

std::string formatHttpDate(std::int64_t unixSeconds) {
  const sys_seconds t{seconds{unixSeconds}};
  // floor, unlike a truncating cast, keeps the time of day non-negative before 1970: -1 falls on
  // 31 Dec 1969 at 23:59:59.
  const sys_days d = floor<days>(t);
  const year_month_day ymd{d};
  const hh_mm_ss hms{t - d};
  const weekday wd{d};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kShortDays[wd.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<std::int64_t> parseHttpDate(std::string_view s) {
  // The forms can't be mistaken for each other: "Sunday, " fails here because ", " must follow
  // "Sun", and is then matched by rfc850.
  if (auto t = imfFixdate(s))
    return t;
  if (auto t = rfc850(s))
    return t;
  return asctime(s);
}

const std::string& httpDateNow() {
  using namespace std::chrono;
  // One copy per thread needs no lock, but the returned reference changes its text when the same
  // thread calls again in a later second.
  thread_local std::string text;
  thread_local std::int64_t made = 0;
  const std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  if (text.empty() || now != made) {
    made = now;
    text = formatHttpDate(now);
  }
  return text;
}

} // namespace zuvo::http
