// The one reader of records: a JSON object read by key, or an array of the field values in
// declaration order, through a table of the record's fields.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace corvala {

// How a record meets several faults at once, and an array longer than the record.
struct RecordRules {
  // Required keys and the array's length are checked before any value is read. Otherwise the
  // values are read in declaration order first: an object's missing required key, and an array
  // that ends early, fail only once the values before them have been read.
  bool checks_first = false;
  // Values beyond the last field of an array are ignored instead of failing.
  bool extra_elements_ignored = false;
};

// A value that null leaves absent, read by `read` otherwise.
template <class T>
std::optional<T> read_nullable(const Json& v, T (*read)(const Json&)) {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

template <class Rec>
struct RecordField {
  const char* key;
  // Reads a present value (null included) into the record; `rules` go on to nested records.
  void (*read)(Rec& rec, const Json& value, const RecordRules& rules);
  // A missing required key fails; a missing optional one leaves the record's default.
  bool required = false;
};

// Reads a record named `name` ("struct Settings", say): an object by key, in any order, keys
// that no field declares ignored; or an array of every field's value. Anything else, and every
// fault, throws JsonError.
template <class Rec, std::size_t N>
Rec read_record(const Json& v, std::string_view name, const RecordField<Rec> (&fields)[N],
                const RecordRules& rules = {}) {
  Rec rec;
  if (v.is_object()) {
    const auto check_required = [&] {
      for (const auto& f : fields) {
        if (f.required && !v.contains(f.key)) throw JsonError::missing_field(f.key);
      }
    };
    if (rules.checks_first) check_required();
    for (const auto& f : fields) {
      if (auto it = v.find(f.key); it != v.end()) f.read(rec, *it, rules);
    }
    if (!rules.checks_first) check_required();
    return rec;
  }
  if (v.is_array()) {
    const auto short_array = [&](std::size_t length) {
      return JsonError::invalid_length(length, std::string(name) + " with " + std::to_string(N) + " elements");
    };
    const bool too_long = !rules.extra_elements_ignored && v.size() > N;
    if (rules.checks_first) {
      if (v.size() < N) throw short_array(v.size());
      if (too_long) throw JsonError::too_many_elements(v.size());
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= v.size()) throw short_array(i);
      fields[i].read(rec, v[i], rules);
    }
    if (too_long) throw JsonError::too_many_elements(v.size());
    return rec;
  }
  throw JsonError::invalid_type(v, name);
}

}  // namespace corvala
