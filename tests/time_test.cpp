/*
 * Checks the reading and writing of RFC 3339 timestamps and their conversion to and from Unix
 * seconds. A DateTime keeps the UTC instant, the nanoseconds and the offset in minutes apart:
 * parsing takes the offset out of the local time, and formatting puts it back. Tables fix which
 * spellings are accepted, refused and written, a sweep over several centuries holds the two
 * directions against each other, and the last test compares utc_now with the system clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "json/json.h"
#include "time/rfc3339.h"

namespace corvala {
namespace {

TEST(Rfc3339, ParseTable) {
  const struct {
    const char* text;
    // The offset is already taken out: 10:20:30-07:00 is 17:20:30 UTC, 25200 seconds later than
    // the same clock time with Z. In the +23:59 row, 86340 is 23 hours and 59 minutes in seconds.
    std::int64_t unix_seconds;
    // Counts forward from unix_seconds even before 1970, so half a second before the epoch is -1
    // with 500000000. A leap second is held as second 59 plus a full 1000000000, which makes
    // :60.25 come out as 1250000000.
    std::uint32_t nanos;
    std::int32_t offset;
    const char* written;  // format_rfc3339 of the value read
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0, "1970-01-01T00:00:00Z"},
      {"2024-05-01T10:20:30.123456789-07:00", 1714584030, 123456789, -420, "2024-05-01T10:20:30.123456789-07:00"},
      {"2024-05-01T10:20:30+02:00", 1714551630, 0, 120, "2024-05-01T10:20:30+02:00"},
      {"2024-05-01T10:20:30+00:00", 1714558830, 0, 0, "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30-00:00", 1714558830, 0, 0, "2024-05-01T10:20:30Z"},
      {"2024-05-01t10:20:30z", 1714558830, 0, 0, "2024-05-01T10:20:30Z"},
      {"2024-05-01 10:20:30Z", 1714558830, 0, 0, "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.1Z", 1714558830, 100000000, 0, "2024-05-01T10:20:30.100Z"},
      {"2024-05-01T10:20:30.000Z", 1714558830, 0, 0, "2024-05-01T10:20:30Z"},
      {"2024-05-01T10:20:30.000120Z", 1714558830, 120000, 0, "2024-05-01T10:20:30.000120Z"},
      {"2024-05-01T10:20:30.1234567891234Z", 1714558830, 123456789, 0, "2024-05-01T10:20:30.123456789Z"},
      {"2024-02-29T23:59:59+23:59", 1709251199 - 86340, 0, 1439, "2024-02-29T23:59:59+23:59"},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0, "2000-02-29T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", -1, 500000000, 0, "1969-12-31T23:59:59.500Z"},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0, "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z"},
      {"2024-01-01T00:30:00+01:00", 1704065400, 0, 60, "2024-01-01T00:30:00+01:00"},
      {"2016-12-31T23:59:60Z", 1483228799, 1000000000, 0, "2016-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.25Z", 1483228799, 1250000000, 0, "2016-12-31T23:59:60.250Z"},
  };
  for (const auto& c : cases) {
    DateTime dt;
    ASSERT_NO_THROW(dt = parse_rfc3339(c.text)) << c.text;
    EXPECT_EQ(dt.unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(dt.nanos, c.nanos) << c.text;
    EXPECT_EQ(dt.offset_minutes, c.offset) << c.text;
    // The fraction is written with zero, three, six or nine digits, the fewest that hold the
    // value: .1 becomes .100, .000 vanishes and 120000 nanoseconds give .000120. Digits beyond the
    // ninth are lost. A zero offset in any spelling is written as Z, and a lower-case t or a space
    // becomes T.
    EXPECT_EQ(format_rfc3339(dt), c.written) << c.text;
    // What was written reads back as the same value.
    EXPECT_EQ(parse_rfc3339(format_rfc3339(dt)), dt) << c.text;
  }
}

TEST(Rfc3339, Rejects) {
  const struct {
    const char* text;
    // The message tells how reading stopped. Text that ends too soon is "premature", a wrong
    // character at a fixed position is "invalid", as with the 0 in +0200 where the colon is due,
    // and anything after a complete timestamp is "trailing". Well-formed numbers that name no real
    // date, time or offset are "out of range": 1900 is no leap year though 2000 is, and second 60
    // passes where 61 does not.
    const char* message;
  } cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:20:30", "premature end of input"},
      {"2024-05-01T10:20:30.Z", "input contains invalid characters"},
      {"2024-05-01T10:20:30.", "premature end of input"},
      {"2024-05-01T10:20Z", "input contains invalid characters"},
      {"2024-5-01T10:20:30Z", "input contains invalid characters"},
      {"24-05-01T10:20:30Z", "input contains invalid characters"},
      {"2024-05-01X10:20:30Z", "input contains invalid characters"},
      {"2024-05-01T10:20:30+0200", "input contains invalid characters"},
      {"2024-05-01T10:20:30+02", "premature end of input"},
      {"2024-05-01T10:20:30 Z", "input contains invalid characters"},
      {"2024-05-01T10:20:30Zx", "trailing input"},
      {"2024-05-01T10:20:30+02:00 ", "trailing input"},
      {" 2024-05-01T10:20:30Z", "input contains invalid characters"},
      {"2024-02-30T00:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"1900-02-29T00:00:00Z", "input is out of range"},
      {"2024-04-31T00:00:00Z", "input is out of range"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-00-01T00:00:00Z", "input is out of range"},
      {"2024-01-00T00:00:00Z", "input is out of range"},
      {"2024-01-01T24:00:00Z", "input is out of range"},
      {"2024-01-01T23:60:00Z", "input is out of range"},
      {"2024-01-01T23:59:61Z", "input is out of range"},
      {"2024-01-01T00:00:00+24:00", "input is out of range"},
      {"2024-01-01T00:00:00-01:60", "input is out of range"},
  };
  for (const auto& c : cases) {
    try {
      parse_rfc3339(c.text);
      // Reached only when the text was accepted; the failure is noted and the remaining rows still
      // run.
      ADD_FAILURE() << c.text;
    } catch (const JsonError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(Rfc3339, UtcFromUnixSeconds) {
  const struct {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1736925037, 0, "2025-01-15T07:10:37Z"},
      {1736925037, 5000000, "2025-01-15T07:10:37.005Z"},
      {1736925037, 5000, "2025-01-15T07:10:37.000005Z"},
      {1736925037, 5, "2025-01-15T07:10:37.000000005Z"},
      {1736925037, 999999999, "2025-01-15T07:10:37.999999999Z"},
      {951868800, 0, "2000-03-01T00:00:00Z"},
      {-86400, 0, "1969-12-31T00:00:00Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {253402300800, 0, "+10000-01-01T00:00:00Z"},
      {-62167219201, 0, "-0001-12-31T23:59:59Z"},
  };
  // Years outside 0 to 9999 get a sign. 253402300800 is one second after the last four-digit year
  // and gives +10000, and -62167219201 is one second before year 0 and gives -0001.
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.seconds, c.nanos), c.text) << c.seconds;
}

TEST(Rfc3339, OffsetKeepsTheInstant) {
  // Local time shifts with the offset, across a day and year boundary.
  const DateTime dt{1704067200, 0, -30};  // 2024-01-01T00:00:00Z
  // Thirty minutes west of UTC, midnight on 1 January 2024 is still 23:30 on 31 December 2023.
  EXPECT_EQ(format_rfc3339(dt), "2023-12-31T23:30:00-00:30");
  // to_utc drops the offset and leaves the instant alone.
  EXPECT_EQ(format_rfc3339(dt.to_utc()), "2024-01-01T00:00:00Z");
  EXPECT_EQ(parse_rfc3339("2023-12-31T23:30:00-00:30").unix_seconds, 1704067200);
}

TEST(Rfc3339, RoundTripsAcrossDays) {
  // Every 97 hours and a bit over several centuries, both directions agree.
  for (std::int64_t t = -5000000000; t < 8000000000; t += 349201) {
    // The low 16 bits of t, times 1000, give at most 65535000 nanoseconds, so the fraction varies
    // but stays under a second, also for negative t. The step of 4 days, 1 hour and 1 second moves
    // the time of day along as well as the date.
    const std::string text = format_rfc3339_utc(t, static_cast<std::uint32_t>((t & 0xffff) * 1000));
    const DateTime back = parse_rfc3339(text);
    // Stops at the first mismatch, since the loop runs some 37,000 times.
    ASSERT_EQ(back.unix_seconds, t) << text;
    ASSERT_EQ(format_rfc3339(back), text);
  }
}

TEST(Rfc3339, NowIsTheSystemClock) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const DateTime now = utc_now();
  // before is cut to whole seconds, so an equal value is fine; the upper limit leaves five seconds
  // for a slow machine.
  EXPECT_GE(now.unix_seconds, before);
  EXPECT_LE(now.unix_seconds, before + 5);
  EXPECT_LT(now.nanos, 1000000000u);
  EXPECT_EQ(now.offset_minutes, 0);
}

}  // namespace
}  // namespace corvala
