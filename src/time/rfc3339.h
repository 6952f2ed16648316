// Date-times as RFC 3339 text: the program's own UTC records and the offset-keeping records of
// the Ollama server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvala {

// A point in time with the UTC offset it was written with.
struct DateTime {
  // The instant, as whole seconds since 1970-01-01T00:00:00Z.
  std::int64_t unix_seconds = 0;
  // Nanoseconds within the second, below 1e9; from 1e9 up to 2e9 during a leap second (second 60
  // of the minute, held as second 59 plus one second of nanoseconds).
  std::uint32_t nanos = 0;
  // Local time minus UTC, in minutes; always below 24 hours either way.
  std::int32_t offset_minutes = 0;

  bool operator==(const DateTime&) const = default;

  static DateTime utc(std::int64_t unix_seconds, std::uint32_t nanos = 0) { return {unix_seconds, nanos, 0}; }
  // The same instant with offset zero.
  DateTime to_utc() const { return {unix_seconds, nanos, 0}; }
};

// Reads "YYYY-MM-DD" "T" "hh:mm:ss" [ "." digits ] ( "Z" | ("+"/"-") "hh:mm" ). The separator may
// also be a lower-case "t" or a space, "Z" may be "z"; digits past nanoseconds are dropped.
// Fields are range-checked (leap years included; second 60 is a leap second). Throws JsonError
// with the reader's description on bad input.
DateTime parse_rfc3339(std::string_view text);

// Writes the local time of the kept offset: the seconds always, a fraction of 3, 6 or 9 digits
// (the fewest that are exact) only when the nanoseconds are not zero, then "Z" for offset zero
// or the signed offset "+hh:mm". Years outside 0..9999 are written with their sign.
std::string format_rfc3339(const DateTime& dt);

// The same, in UTC with the suffix "Z".
std::string format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos = 0);

// The system clock now, in UTC.
DateTime utc_now();

}  // namespace corvala
