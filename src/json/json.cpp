/*
 * Parses JSON text strictly into a DOM, reads typed values out of it and words the errors both
 * steps can raise. `parse_strict` feeds the library's parser into `StrictSax`, which passes
 * accepted events on to the DOM builder and otherwise records why it stopped; the recorded state
 * then decides which `JsonError` is thrown. The typed readers work on the finished value and
 * describe a mismatch through `describe_value`, so that wording has one source.
 */
#include "json/json.h"

#include <set>
#include <vector>

#include "base/text.h"

namespace corvala {

namespace {

// The reader's text ends with the token it read ("last read: '…'"), which may be a whole long
// string: only its beginning is kept.
std::string without_long_token(const std::string& text) {
  static constexpr std::string_view kLastRead = "; last read: '";
  const auto at = text.rfind(kLastRead);
  if (at == std::string::npos) return text;
  const std::size_t start = at + kLastRead.size();
  // The closing quote is left out of the token and put back by the final `substr(end)`; text
  // without one is cut up to its end.
  const std::size_t end = text.size() > start && text.back() == '\'' ? text.size() - 1 : text.size();
  const std::string_view token = std::string_view(text).substr(start, end - start);
  if (token.size() <= kExcerptBytes) return text;
  return text.substr(0, start) + excerpt(token) + text.substr(end);
}

// Builds the DOM like nlohmann's own parser and fails on a repeated key.
class StrictSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit StrictSax(Json& root) : Base(root, true) {}

  // The library's parser is a template over the handler type, so these methods hide the base ones
  // without being virtual. Returning false stops the parse without a call to `parse_error`.
  bool start_object(std::size_t n) {
    if (!deeper()) return false;
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (!deeper()) return false;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  // Each open object has its own set, so `{"a":{"a":1}}` passes while `{"a":1,"a":2}` stops at the
  // second `a`. The parser calls this only inside an object, after `start_object` has pushed a
  // set.
  bool key(Json::string_t& k) {
    if (!keys_.back().insert(k).second) {
      duplicate_ = k;
      return false;
    }
    return Base::key(k);
  }
  // Keeps the error instead of throwing it as the base class would with exceptions allowed, so
  // that `parse_strict` can add the line and column.
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    error_ = without_long_token(ex.what());
    pos_ = pos;
    (void)token;
    return false;
  }

  std::optional<std::string> duplicate_;
  bool too_deep_ = false;
  std::string error_;
  std::size_t pos_ = 0;

 private:
  // Refuses nesting past the limit before the value grows any deeper.
  bool deeper() {
    // Counts arrays and objects together: the 512th open level is accepted and the 513th refused.
    // Both end methods must count down again, or siblings would add up like nesting.
    if (++depth_ > kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

std::pair<std::size_t, std::size_t> line_col(std::string_view text, std::size_t pos) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return {line, col};
}

}  // namespace

// The bytes are repaired here because `debug()` dumps the message as JSON, and a dump throws on
// text that is not UTF-8.
JsonError::JsonError(const std::string& msg, std::size_t line, std::size_t column)
    : std::runtime_error(make_valid_utf8(msg)), line_(line), column_(column) {}

JsonError JsonError::invalid_type(const Json& found, std::string_view expected) {
  // The qualification picks the free function; the bare name would find this static member.
  return JsonError(corvala::invalid_type(found, expected));
}

JsonError JsonError::invalid_integer(std::int64_t value, std::string_view expected) {
  return JsonError("invalid value: integer `" + std::to_string(value) + "`, expected " + std::string(expected));
}

JsonError JsonError::invalid_integer(std::uint64_t value, std::string_view expected) {
  return JsonError("invalid value: integer `" + std::to_string(value) + "`, expected " + std::string(expected));
}

JsonError JsonError::invalid_length(std::size_t length, std::string_view expected) {
  return JsonError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

JsonError JsonError::too_many_elements(std::size_t length) { return invalid_length(length, "fewer elements in array"); }

JsonError JsonError::missing_field(std::string_view key) {
  return JsonError("missing field `" + std::string(key) + "`");
}

JsonError JsonError::duplicate_field(std::string_view key) {
  return JsonError("duplicate field `" + std::string(key) + "`");
}

JsonError JsonError::unknown_variant(std::string_view given, std::initializer_list<std::string_view> variants) {
  std::string text = "unknown variant `" + excerpt(given) + "`, expected one of ";
  bool first = true;
  for (const auto v : variants) {
    if (!first) text += ", ";
    first = false;
    text += '`';
    text += v;
    text += '`';
  }
  return JsonError(text);
}

JsonError JsonError::recursion_limit() { return JsonError("recursion limit exceeded"); }

JsonError JsonError::eof_while_parsing(std::size_t line, std::size_t column) {
  return JsonError("EOF while parsing a value", line, column);
}

std::string JsonError::debug() const {
  return "Error(" + nlohmann::json(std::string(what())).dump() + ", line: " + std::to_string(line_) +
         ", column: " + std::to_string(column_) + ")";
}

Json parse_strict(std::string_view text) {
  Json root;
  StrictSax sax(root);
  // The last argument demands that the input ends after the value, so "1 2" fails.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || sax.is_errored()) {
    // Tested before the syntax error, since a stop for depth or a repeated key leaves `error_`
    // empty.
    if (sax.too_deep_) throw JsonError::recursion_limit();
    // Without a position: the message names the key.
    if (sax.duplicate_) throw JsonError::duplicate_field(*sax.duplicate_);
    auto [line, col] = line_col(text, sax.pos_);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) throw JsonError::eof_while_parsing(line, col);
    throw JsonError(sax.error_.empty() ? "syntax error" : sax.error_, line, col);
  }
  return root;
}

std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean ") + (v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return "integer " + std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return "integer " + std::to_string(v.get<std::uint64_t>());
    // `dump` keeps the JSON form, 1.5 rather than the 1.500000 of `std::to_string`.
    case Json::value_t::number_float: return "floating point " + v.dump();
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (s.size() <= kExcerptBytes) return "string " + v.dump();
      return "string " + Json(excerpt(s)).dump(-1, ' ', false, Json::error_handler_t::replace) + " (" +
             std::to_string(s.size()) + " bytes)";
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    default: return "value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

// The result refers into `obj` and is valid only as long as that value is. A value that is not an
// object finds nothing and so reports the field as missing.
const Json& require_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw JsonError::missing_field(key);
  return *it;
}

std::string read_string(const Json& v) {
  if (!v.is_string()) throw JsonError::invalid_type(v, "a string");
  return v.get<std::string>();
}

std::int64_t read_i64(const Json& v) {
  // `is_number_integer` is true for unsigned storage too, hence the second test; unsigned values
  // need the range check below. 9223372036854775808 is one above the limit and throws
  // `invalid_integer`.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) throw JsonError::invalid_integer(u, "i64");
    return static_cast<std::int64_t>(u);
  }
  throw JsonError::invalid_type(v, "i64");
}

std::uint64_t read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The parser stores integers without a minus sign as unsigned, so parsed text reaches this line
  // only with one: -1 gives "invalid value: integer `-1`, expected u64".
  if (v.is_number_integer()) throw JsonError::invalid_integer(v.get<std::int64_t>(), "u64");
  throw JsonError::invalid_type(v, "u64");
}

// Integers are accepted as well; those beyond 2^53 may be rounded.
double read_f64(const Json& v) {
  if (v.is_number()) return v.get<double>();
  throw JsonError::invalid_type(v, "f64");
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) throw JsonError::invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::optional<std::string> read_opt_string(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return read_string(*it);
}

std::optional<std::uint64_t> read_opt_u64(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return read_u64(*it);
}

OJson record_object(std::size_t keys) {
  OJson j = OJson::object();
  // An ordered object is a vector of pairs in insertion order, so reserving spares the moves while
  // keys are added. More keys than announced still fit.
  j.get_ref<OJson::object_t&>().reserve(keys);
  return j;
}

}  // namespace corvala
