// Reading a result row by column name into record fields, with DbQuery on a missing column,
// a NULL in a required field or a value of another storage class.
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
  explicit RowReader(const db::Statement& st) : st_(st) {}

  std::int64_t i64(std::string_view column) const;
  std::optional<std::int64_t> opt_i64(std::string_view column) const;
  std::string text(std::string_view column) const;
  std::optional<std::string> opt_text(std::string_view column) const;

 private:
  int index(std::string_view column) const;

  const db::Statement& st_;
  mutable std::vector<std::pair<std::string_view, int>> indices_;
};

}  // namespace corvala
