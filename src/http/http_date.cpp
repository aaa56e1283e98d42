/*
 * Converts between seconds since the Unix epoch and the three HTTP date forms. formatHttpDate
 * splits the seconds into a day count and a time of day, then turns the days into a calendar date
 * with civilFromDays. parseHttpDate tries imfFixdate, rfc850 and asctime in turn, each running a
 * Scanner over the whole text into Fields, checks the field ranges and maps the date back to days
 * with daysFromCivil.
 */
#include "http/http_date.h"

#include <array>
#include <cstdio>

namespace kiln::http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so January and February belong to the year
  // before; (1970, 1, 1) gives era 4, yoe 369, doy 306 and returns 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp 10 and 11 are January and February of the next year, which
  // the year adds back with (m <= 2).
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kLen[m - 1];
}

// A cursor over the text that fails softly: every step reports whether it matched.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return s_.empty(); }

  bool literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }

  // Exactly `n` digits, or with `spacePad` a blank in place of leading zeros ("_6").
  bool digits(std::size_t n, unsigned& out, bool spacePad = false) {
    if (s_.size() < n) return false;
    out = 0;
    bool seenDigit = false;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[i];
      // A blank is allowed only before the first digit and never in the last place, so " 6" reads
      // 6 but "  " fails.
      if (c == ' ' && spacePad && !seenDigit && i + 1 < n) continue;
      if (c < '0' || c > '9') return false;
      seenDigit = true;
      out = out * 10 + static_cast<unsigned>(c - '0');
    }
    // The cursor moves only after all n characters matched; a failed step leaves it in place,
    // though out may hold part of a number.
    s_.remove_prefix(n);
    return true;
  }

  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, unsigned& index) {
    // Names are tried in order and the index of the first match is kept, so months come back
    // 0-based.
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        index = static_cast<unsigned>(i);
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view s_;
};

struct Fields {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool clock(Scanner& s, Fields& f) {
  return s.digits(2, f.hour) && s.literal(":") && s.digits(2, f.minute) && s.literal(":") && s.digits(2, f.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imfFixdate(std::string_view text, Fields& f) {
  Scanner s(text);
  unsigned wd = 0, y = 0;
  if (!(s.oneOf(kDays, wd) && s.literal(", ") && s.digits(2, f.day) && s.literal(" ") && s.oneOf(kMonths, f.month) &&
        s.literal(" ") && s.digits(4, y) && s.literal(" ") && clock(s, f) && s.literal(" GMT") && s.done())) {
    return false;
  }
  f.year = y;
  return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool rfc850(std::string_view text, Fields& f) {
  Scanner s(text);
  unsigned wd = 0, y = 0;
  if (!(s.oneOf(kLongDays, wd) && s.literal(", ") && s.digits(2, f.day) && s.literal("-") &&
        s.oneOf(kMonths, f.month) && s.literal("-") && s.digits(2, y) && s.literal(" ") && clock(s, f) &&
        s.literal(" GMT") && s.done())) {
    return false;
  }
  // Two-digit years: 94 gives 1994 and 05 gives 2005.
  f.year = y < 69 ? 2000 + y : 1900 + y;
  return true;
}

// "Sun Nov  6 08:49:37 1994"
bool asctime(std::string_view text, Fields& f) {
  Scanner s(text);
  unsigned wd = 0, y = 0;
  if (!(s.oneOf(kDays, wd) && s.literal(" ") && s.oneOf(kMonths, f.month) && s.literal(" ") &&
        s.digits(2, f.day, true) && s.literal(" ") && clock(s, f) && s.literal(" ") && s.digits(4, y) && s.done())) {
    return false;
  }
  f.year = y;
  return true;
}

}  // namespace

std::string formatHttpDate(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t secs = unixSeconds % 86400;
  // Division rounds toward zero, so -1 gives day 0 and -1 seconds; this moves it to day -1 at
  // 86399 seconds, 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const Civil c = civilFromDays(days);
  // days % 7 lies in -6..6, so adding 11 keeps it positive: day 0 gives index 4 and day -1 gives
  // 3.
  const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[weekday].data(), c.day,
                kMonths[c.month - 1].data(), static_cast<long long>(c.year), static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return buf;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  Fields f;
  // Fields are reset before each later form because a failed attempt may have filled some of them.
  if (!imfFixdate(text, f) && !rfc850(text, (f = Fields{})) && !asctime(text, (f = Fields{}))) return std::nullopt;
  const unsigned month = f.month + 1;
  // The day is checked against the real month length, so "29 Feb 1900" is refused, and a second of
  // 60 is refused too.
  if (f.day < 1 || f.day > daysInMonth(f.year, month) || f.hour > 23 || f.minute > 59 || f.second > 59) {
    return std::nullopt;
  }
  // For "Sun, 06 Nov 1994 08:49:37 GMT": day 9075 times 86400 plus 31777 gives 784111777.
  return daysFromCivil(f.year, month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace kiln::http
