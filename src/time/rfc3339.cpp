/*
 * Converts between RFC 3339 text and DateTime by counting days on the Gregorian calendar. Parsing
 * walks the text once with a Cursor, whose helpers throw JsonError at the first character that
 * does not fit, then checks the field ranges and subtracts the offset to reach the instant.
 * Formatting adds the offset back, splits the local time into days and seconds of the day, and
 * turns the days into a date. Both directions rely on leap seconds being held as second 59 with an
 * extra 1e9 nanoseconds.
 */
#include "time/rfc3339.h"

#include <chrono>
#include <cstdio>

#include "json/json.h"

namespace corvala {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so January and February count to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first; year -1 then lands in era
  // -1 and yoe stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0, 1 January gives 306. For 2000-03-01, era is 5
  // and doe is 0, so the result is 730485 - 719468 = 11017.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, working on the same March-based years in eras of 146097 days.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On an era's last day, 146096, this is 145999 /
  // 365 = 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity: floor_div(-1, 86400) is -1, where plain division gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// A forward reader over text it does not own, so the text must outlive it. Running out of input
// and meeting a wrong character throw different errors.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  // Exactly `n` decimal digits.
  unsigned digits(std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (pos_ >= s_.size()) fail_short();
      const char c = s_[pos_];
      if (c < '0' || c > '9') fail_invalid();
      v = v * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return v;
  }
  void expect(char c) {
    if (pos_ >= s_.size()) fail_short();
    if (s_[pos_] != c) fail_invalid();
    ++pos_;
  }
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const {
    if (at_end()) fail_short();
    return s_[pos_];
  }
  // Does no bounds check; callers peek first.
  void advance() { ++pos_; }
  bool peek_digit() const { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

  [[noreturn]] static void fail_short() { throw JsonError::premature_end(); }
  [[noreturn]] static void fail_invalid() { throw JsonError::invalid_characters(); }
  [[noreturn]] static void fail_range() { throw JsonError::out_of_range(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

void append_padded(std::string& out, std::uint64_t v, int width) {
  // Digits are produced lowest first and then reversed. A 64-bit value needs at most 20, and width
  // is a minimum, so longer numbers are not cut.
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

DateTime parse_rfc3339(std::string_view text) {
  Cursor in(text);
  const unsigned year = in.digits(4);
  in.expect('-');
  const unsigned month = in.digits(2);
  in.expect('-');
  const unsigned day = in.digits(2);
  const char sep = in.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') Cursor::fail_invalid();
  in.advance();
  const unsigned hour = in.digits(2);
  in.expect(':');
  const unsigned minute = in.digits(2);
  in.expect(':');
  const unsigned second = in.digits(2);

  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    if (!in.peek_digit()) {
      if (in.at_end()) Cursor::fail_short();
      Cursor::fail_invalid();
    }
    // The first digit is worth 1e8 and the ninth 1. After that the scale is 0, so further digits
    // are read but add nothing.
    std::uint32_t scale = 100000000;
    while (in.peek_digit()) {
      const auto d = static_cast<std::uint32_t>(in.peek() - '0');
      nanos += d * scale;
      scale /= 10;
      in.advance();
    }
  }

  int offset = 0;
  const char z = in.peek();
  if (z == 'Z' || z == 'z') {
    in.advance();
  } else if (z == '+' || z == '-') {
    in.advance();
    const unsigned oh = in.digits(2);
    in.expect(':');
    const unsigned om = in.digits(2);
    if (oh > 23 || om > 59) Cursor::fail_range();
    offset = static_cast<int>(oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    Cursor::fail_invalid();
  }
  // Comes before the date and time range checks, so extra text is reported even when the month is
  // also out of range.
  if (!in.at_end()) throw JsonError::trailing_input();

  // The month test must come first, because days_in_month indexes its table with m - 1.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) Cursor::fail_range();
  if (hour > 23 || minute > 59 || second > 60) Cursor::fail_range();

  unsigned sec = second;
  // 23:59:60.5 becomes second 59 with 1500000000 nanoseconds; format_rfc3339 reverses this.
  if (second == 60) {
    sec = 59;
    nanos += 1000000000;
  }
  const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + sec;
  return DateTime{local - static_cast<std::int64_t>(offset) * 60, nanos, offset};
}

std::string format_rfc3339(const DateTime& dt) {
  const std::int64_t local = dt.unix_seconds + static_cast<std::int64_t>(dt.offset_minutes) * 60;
  // Flooring keeps secs within 0..86399 before 1970: -1 gives day -1 and second 86399, which is
  // 23:59:59.
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const std::int64_t secs = local - days * kSecondsPerDay;
  const Civil c = civil_from_days(days);

  std::string out;
  out.reserve(40);
  if (c.year >= 0 && c.year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    out.push_back(c.year < 0 ? '-' : '+');
    append_padded(out, static_cast<std::uint64_t>(c.year < 0 ? -c.year : c.year), 4);
  }
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  out.push_back('T');

  std::uint32_t nanos = dt.nanos;
  std::int64_t second = secs % 60;
  if (nanos >= 1000000000) {
    nanos -= 1000000000;
    second += 1;
  }
  append_padded(out, static_cast<std::uint64_t>(secs / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(secs / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second), 2);

  if (nanos != 0) {
    out.push_back('.');
    if (nanos % 1000000 == 0) {
      append_padded(out, nanos / 1000000, 3);
    } else if (nanos % 1000 == 0) {
      append_padded(out, nanos / 1000, 6);
    } else {
      append_padded(out, nanos, 9);
    }
  }

  if (dt.offset_minutes == 0) {
    out.push_back('Z');
  } else {
    // The sign is split off before dividing, since a negative remainder would wrap in the unsigned
    // cast. An offset of -330 prints as -05:30.
    const int off = dt.offset_minutes < 0 ? -dt.offset_minutes : dt.offset_minutes;
    out.push_back(dt.offset_minutes < 0 ? '-' : '+');
    append_padded(out, static_cast<std::uint64_t>(off / 60), 2);
    out.push_back(':');
    append_padded(out, static_cast<std::uint64_t>(off % 60), 2);
  }
  return out;
}

std::string format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos) {
  return format_rfc3339(DateTime::utc(unix_seconds, nanos));
}

DateTime utc_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Floored so that the nanosecond remainder is not negative for a clock set before 1970.
  const std::int64_t secs = floor_div(ns, 1000000000);
  return DateTime::utc(secs, static_cast<std::uint32_t>(ns - secs * 1000000000));
}

}  // namespace corvala
