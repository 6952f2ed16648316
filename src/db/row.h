// Reading a result row by column name into record fields, with DbQuery on a missing column,
// a NULL in a required field or a value of another storage class. Every row the program reads
// is read this way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace corvala {

// Reads the current row of a statement. Column indices are looked up once and kept, so one
// reader serves every row of the statement; the column names given must outlive it (literals).
class RowReader {
 public:
  // A column found by name, for reads that repeat on many rows.
  struct Column {
    std::string_view name;
    int index;
  };

  explicit RowReader(const db::Statement& st) : st_(st) {}

  // Throws DbQuery (ColumnNotFound) when the statement has no such column.
  Column column(std::string_view name) const { return {name, index(name)}; }

  std::int64_t i64(Column c) const;
  std::optional<std::int64_t> opt_i64(Column c) const;
  std::string text(Column c) const;
  std::optional<std::string> opt_text(Column c) const;
  // The text of the current row, valid until the statement steps or resets.
  std::string_view text_view(Column c) const;
  std::vector<unsigned char> blob(Column c) const;
  bool is_null(Column c) const;

  std::int64_t i64(std::string_view name) const { return i64(column(name)); }
  std::optional<std::int64_t> opt_i64(std::string_view name) const { return opt_i64(column(name)); }
  std::string text(std::string_view name) const { return text(column(name)); }
  std::optional<std::string> opt_text(std::string_view name) const { return opt_text(column(name)); }
  std::vector<unsigned char> blob(std::string_view name) const { return blob(column(name)); }

 private:
  int index(std::string_view column) const;
  // The column's index when it holds a value of `type`; nothing when it is NULL.
  std::optional<int> typed(Column c, int type) const;

  const db::Statement& st_;
  mutable std::vector<std::pair<std::string_view, int>> indices_;
};

}  // namespace corvala
