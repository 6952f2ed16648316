// Reading a result row by column name into record fields, with DbQuery on a missing column,
// a NULL in a required field or a value of another storage class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace corvala {

class RowReader {
 public:
  explicit RowReader(const db::Statement& st) : st_(st) {}

  std::int64_t i64(std::string_view column) const;
  std::optional<std::int64_t> opt_i64(std::string_view column) const;
  std::string text(std::string_view column) const;
  std::optional<std::string> opt_text(std::string_view column) const;

 private:
  const db::Statement& st_;
};

// The RFC 3339 UTC text of a stored Unix time in whole seconds ("2025-01-15T07:10:37Z"), as
// every record shows its dateCreated.
std::string record_time_text(std::int64_t unix_seconds);

}  // namespace corvala
