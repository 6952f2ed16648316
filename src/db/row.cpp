#include "db/row.h"

#include <sqlite3.h>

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

[[noreturn]] void decode_error(std::string_view column, const std::string& source) {
  throw Error::db("ColumnDecode { index: " + debug_quote(debug_quote(column)) + ", source: " + source + " }");
}

// The column's index when it holds a value of `type`; nothing when it is NULL.
std::optional<int> typed_column(const db::Statement& st, int idx, std::string_view column, int type) {
  const int found = st.column_type(idx);
  if (found == SQLITE_NULL) return std::nullopt;
  if (found != type) {
    decode_error(column, debug_quote(std::string("mismatched types: expected ") + storage_class_name(type) +
                                     ", found " + storage_class_name(found)));
  }
  return idx;
}

}  // namespace

int RowReader::index(std::string_view column) const {
  for (const auto& [name, idx] : indices_) {
    if (name == column) return idx;
  }
  const int idx = st_.column_index(column);
  indices_.emplace_back(column, idx);
  return idx;
}

std::int64_t RowReader::i64(std::string_view column) const {
  auto idx = typed_column(st_, index(column), column, SQLITE_INTEGER);
  if (!idx) decode_error(column, "UnexpectedNullError");
  return st_.get_i64(*idx);
}

std::optional<std::int64_t> RowReader::opt_i64(std::string_view column) const {
  auto idx = typed_column(st_, index(column), column, SQLITE_INTEGER);
  if (!idx) return std::nullopt;
  return st_.get_i64(*idx);
}

std::string RowReader::text(std::string_view column) const {
  auto idx = typed_column(st_, index(column), column, SQLITE_TEXT);
  if (!idx) decode_error(column, "UnexpectedNullError");
  return st_.get_text(*idx);
}

std::optional<std::string> RowReader::opt_text(std::string_view column) const {
  auto idx = typed_column(st_, index(column), column, SQLITE_TEXT);
  if (!idx) return std::nullopt;
  return st_.get_text(*idx);
}

}  // namespace corvala
