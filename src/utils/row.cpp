/*
 * Reads typed columns by name from a SQLite statement and formats record times. The RowReader
 * getters go through typed_column, which finds the column and checks its storage class; the plain
 * getters turn NULL into an error, while the opt_ ones return nothing.
 */
#include "utils/row.h"

#include <sqlite3.h>

#include <cstdio>

#include "errors/error.h"

namespace corvala {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The source is inserted as given, so a caller passing a message quotes it first, and a bare error
// name goes in unquoted.
[[noreturn]] void decode_error(std::string_view column, const std::string& source) {
  throw Error::db("ColumnDecode { index: " + debug_quote(debug_quote(column)) + ", source: " + source + " }");
}

// The column's index when it holds a value of `type`; nothing when it is NULL.
std::optional<int> typed_column(const db::Statement& st, std::string_view column, int type) {
  const int idx = st.column_index(column);
  const int found = st.column_type(idx);
  // SQLite types belong to values, not columns, so the check is made on each read. NULL is handled
  // first and is not a mismatch; other types are refused rather than converted.
  if (found == SQLITE_NULL) return std::nullopt;
  if (found != type) {
    decode_error(column, debug_quote(std::string("mismatched types: expected ") + storage_class_name(type) +
                                     ", found " + storage_class_name(found)));
  }
  return idx;
}

}  // namespace

std::int64_t RowReader::i64(std::string_view column) const {
  auto idx = typed_column(st_, column, SQLITE_INTEGER);
  if (!idx) decode_error(column, "UnexpectedNullError");
  return st_.get_i64(*idx);
}

std::optional<std::int64_t> RowReader::opt_i64(std::string_view column) const {
  auto idx = typed_column(st_, column, SQLITE_INTEGER);
  if (!idx) return std::nullopt;
  return st_.get_i64(*idx);
}

std::string RowReader::text(std::string_view column) const {
  auto idx = typed_column(st_, column, SQLITE_TEXT);
  if (!idx) decode_error(column, "UnexpectedNullError");
  return st_.get_text(*idx);
}

std::optional<std::string> RowReader::opt_text(std::string_view column) const {
  auto idx = typed_column(st_, column, SQLITE_TEXT);
  if (!idx) return std::nullopt;
  return st_.get_text(*idx);
}

std::string record_time_text(std::int64_t unix_seconds) {
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  std::int64_t days = unix_seconds / 86400;
  std::int64_t secs = unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1, second
  // 86399, written 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Shifts the count to start at 0000-03-01, which puts leap days at the end of a year. Day 0
  // gives era 4, doe 135080, yoe 369 and doy 306, hence month 1, day 1 and year 369 + 1600 + 1 =
  // 1970.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  // Even the largest 64-bit input gives a year of only 12 digits, so the text fits.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return buf;
}

}  // namespace corvala
