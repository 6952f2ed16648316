/*
 * Converts the settings record to and from JSON and TOML, and loads and saves the TOML form as a
 * file. Reading has one path: TOML text is parsed, turned into a JSON value and read by the same
 * field tables as JSON input. Writing is separate for each form, so a new field needs an entry in
 * a table and a line in both writers. Failures to parse, encode, read or write the file form leave
 * as an Error holding a SettingsError, while settings_from_json lets a JsonError through.
 */
#include "settings/settings.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "base/files.h"
#include "base/text.h"
#include "errors/error.h"
#include "json/record.h"

namespace corvala {

Settings default_settings() { return Settings{}; }

namespace {

// System leaves the switch for the shared return, which also covers a value outside the enum. With
// no default case, a compiler can warn when a new mode is not handled.
const char* color_mode_text(ColorMode m) {
  switch (m) {
    case ColorMode::Light: return "light";
    case ColorMode::Dark: return "dark";
    case ColorMode::System: break;
  }
  return "system";
}

// ---- Reading ----
//
// Both forms are read by one set of rules over a JSON value; the TOML tree is converted first.
// The forms differ in one point: a JSON array longer than its record fails, while in the file
// the values beyond the last field are ignored.

constexpr RecordRules kJsonRules{};
constexpr RecordRules kFileRules{.extra_elements_ignored = true};

// The match is exact, so "Dark" is an unknown variant. The texts must stay the ones
// color_mode_text writes, or saved settings would not load again.
ColorMode read_color_mode(const Json& v) {
  if (!v.is_string()) throw JsonError::invalid_type(v, "enum ColorMode");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "system") return ColorMode::System;
  if (s == "light") return ColorMode::Light;
  if (s == "dark") return ColorMode::Dark;
  throw JsonError::unknown_variant(s, {"system", "light", "dark"});
}

// The key texts are spelled out again in settings_to_ojson and settings_to_toml; the three must
// agree.
const RecordField<AppearanceSettings> kAppearanceFields[] = {
    {"color-mode", [](AppearanceSettings& r, const Json& v, const RecordRules&) { r.color_mode = read_color_mode(v); },
     true},
    {"light",
     [](AppearanceSettings& r, const Json& v, const RecordRules&) { r.light = read_nullable(v, read_string); }},
    {"dark", [](AppearanceSettings& r, const Json& v, const RecordRules&) { r.dark = read_nullable(v, read_string); }},
    {"zoom", [](AppearanceSettings& r, const Json& v, const RecordRules&) { r.zoom = read_nullable(v, read_f64); }},
};

const RecordField<OllamaSettings> kOllamaFields[] = {
    {"uri", [](OllamaSettings& r, const Json& v, const RecordRules&) { r.uri = read_nullable(v, read_string); }},
};

// A missing record is the default one: `enabled` true.
const RecordField<TitleGenerationSettings> kTitleFields[] = {
    {"enabled", [](TitleGenerationSettings& r, const Json& v, const RecordRules&) { r.enabled = read_bool(v); }, true},
    {"model",
     [](TitleGenerationSettings& r, const Json& v, const RecordRules&) { r.model = read_nullable(v, read_string); }},
    {"system-prompt", [](TitleGenerationSettings& r, const Json& v,
                         const RecordRules&) { r.system_prompt = read_nullable(v, read_string); }},
};

// The record fields pass `rules` on, so the choice between the JSON and the file form also holds
// inside the nested records.
const RecordField<Settings> kSettingsFields[] = {
    {"appearance",
     [](Settings& r, const Json& v, const RecordRules& rules) {
       r.appearance = read_record(v, "struct AppearanceSettings", kAppearanceFields, rules);
     },
     true},
    {"ollama",
     [](Settings& r, const Json& v, const RecordRules& rules) {
       r.ollama = read_record(v, "struct OllamaSettings", kOllamaFields, rules);
     },
     true},
    {"title-generation",
     [](Settings& r, const Json& v, const RecordRules& rules) {
       r.title_generation = read_record(v, "struct TitleGenerationSettings", kTitleFields, rules);
     }},
    {"h2h", [](Settings& r, const Json& v, const RecordRules&) { r.h2h = read_nullable(v, read_bool); }},
};

Settings read_settings(const Json& v, const RecordRules& rules) {
  return read_record(v, "struct Settings", kSettingsFields, rules);
}

// The TOML tree as a JSON value. A date or time becomes a map holding its text under a private
// key, so that it fails wherever a text, number or flag is expected.
Json toml_to_json(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: {
      Json out = Json::object();
      for (const auto& [key, value] : *node.as_table()) out[std::string(key.str())] = toml_to_json(value);
      return out;
    }
    case toml::node_type::array: {
      Json out = Json::array();
      for (const auto& value : *node.as_array()) out.push_back(toml_to_json(value));
      return out;
    }
    case toml::node_type::string: return Json(node.as_string()->get());
    case toml::node_type::integer: return Json(node.as_integer()->get());
    case toml::node_type::floating_point: return Json(node.as_floating_point()->get());
    case toml::node_type::boolean: return Json(node.as_boolean()->get());
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: {
      std::ostringstream text;
      // Each as_ call gives null for a node of another kind, so exactly one of the three writes
      // its text.
      if (auto d = node.as_date()) text << *d;
      if (auto t = node.as_time()) text << *t;
      if (auto dt = node.as_date_time()) text << *dt;
      Json out = Json::object();
      out["$__toml_private_datetime"] = text.str();
      return out;
    }
    case toml::node_type::none: break;
  }
  return Json::object();
}

// Syntax errors and values the field tables refuse both end here, so a caller of the file form
// sees one kind of error for a bad text.
[[noreturn]] void toml_parsing(std::string_view message) {
  throw Error(SettingsError::toml_parsing(std::string(message)));
}

// ---- Writing ----

// Beyond this many zeros the positional form gets too long for TOML readers (128 digits).
constexpr int kMaxPositionalZeros = 80;

[[noreturn]] void toml_encoding(std::string_view message) {
  throw Error(SettingsError::toml_encoding(std::string(message)));
}

// A TOML basic string; control characters and DEL are escaped, other characters pass unchanged.
std::string toml_string(const std::string& s) {
  // Checked first because the loop works on bytes and copies those from 0x80 up as they are; a
  // broken sequence would otherwise reach the file, which load_settings refuses to read.
  if (!is_valid_utf8(s)) toml_encoding("a text is not valid UTF-8");
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // The byte must be unsigned: as a negative char, a byte of a multi-byte character would pass the
  // test for control characters and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char hex[] = "0123456789ABCDEF";
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// A TOML float: the shortest digits that read back as the same number, with ".0" when the
// number is whole. Positional notation, except for magnitudes whose positional text would pass
// what TOML readers accept as one number (e.g. 1e-300): those use an exponent.
std::string toml_float(double x) {
  // NaN and the infinities go first, since the steps below rely on the text having an exponent
  // part.
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back exactly, such as 1.5e+03
  // for 1500. That is at most 24 characters for a double, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int n = static_cast<int>(digits.size());
  // At the limit the text still fits: exponent -80 gives 79 zeros after the point and at most 17
  // digits. The mantissa always gets a fraction, so 1e-300 becomes 1.0e-300.
  if (exp < -kMaxPositionalZeros || exp > kMaxPositionalZeros) {
    std::string mantissa = digits.substr(0, 1) + "." + (n > 1 ? digits.substr(1) : "0");
    return sign + mantissa + "e" + std::to_string(exp);
  }
  // `point` digits stand before the decimal point.
  const int point = exp + 1;
  std::string out = sign;
  // The three cases by example: 0.05 has digits 5 and point -1, giving "0." then one zero then 5;
  // 1500 has digits 15 and point 4, giving 15, two zeros and ".0"; 1.25 has digits 125 and point
  // 1, giving 1.25. Zero has digit 0 and point 1, so it takes the middle case and becomes 0.0.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Nothing is quoted here: `value` must already be TOML text, and `key` must be valid as a bare
// key.
void write_line(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += " = ";
  out += value;
  out.push_back('\n');
}

}  // namespace

// Every key is present whatever the settings hold, unlike in the TOML form, which leaves absent
// values out.
OJson settings_to_ojson(const Settings& s) {
  OJson appearance = OJson::object();
  appearance["color-mode"] = color_mode_text(s.appearance.color_mode);
  appearance["light"] = opt_json(s.appearance.light);
  appearance["dark"] = opt_json(s.appearance.dark);
  // JSON has no NaN or infinity, so such a zoom is written as null; the TOML form can hold it and
  // keeps it.
  appearance["zoom"] =
      s.appearance.zoom && std::isfinite(*s.appearance.zoom) ? OJson(*s.appearance.zoom) : OJson(nullptr);
  OJson ollama = OJson::object();
  ollama["uri"] = opt_json(s.ollama.uri);
  OJson title = OJson::object();
  title["enabled"] = s.title_generation.enabled;
  title["model"] = opt_json(s.title_generation.model);
  title["system-prompt"] = opt_json(s.title_generation.system_prompt);
  OJson root = OJson::object();
  root["appearance"] = std::move(appearance);
  root["ollama"] = std::move(ollama);
  root["title-generation"] = std::move(title);
  root["h2h"] = opt_json(s.h2h);
  return root;
}

std::string settings_to_json(const Settings& s) { return settings_to_ojson(s).dump(); }

Settings settings_from_json(const Json& value) { return read_settings(value, kJsonRules); }

Settings settings_from_toml(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The position is read from the parser's error, so the message points at the place in the
    // text.
    const auto& at = e.source().begin;
    toml_parsing(std::string(e.description()) + " at line " + std::to_string(at.line) + ", column " +
                 std::to_string(at.column));
  }
  try {
    // A refused value is reported without a line, as the JSON value no longer knows where it stood
    // in the text.
    return read_settings(toml_to_json(root), kFileRules);
  } catch (const JsonError& e) {
    toml_parsing(e.what());
  }
}

std::string settings_to_toml(const Settings& s) {
  std::string out;
  // Must come before the first table header, since a key after a header belongs to that table. The
  // test is for presence, so a stored false is written too.
  if (s.h2h) {
    write_line(out, "h2h", *s.h2h ? "true" : "false");
    out.push_back('\n');
  }
  out += "[appearance]\n";
  write_line(out, "color-mode", toml_string(color_mode_text(s.appearance.color_mode)));
  // TOML has no null, so an absent value is shown by leaving its key out.
  if (s.appearance.light) write_line(out, "light", toml_string(*s.appearance.light));
  if (s.appearance.dark) write_line(out, "dark", toml_string(*s.appearance.dark));
  if (s.appearance.zoom) write_line(out, "zoom", toml_float(*s.appearance.zoom));
  out += "\n[ollama]\n";
  if (s.ollama.uri) write_line(out, "uri", toml_string(*s.ollama.uri));
  out += "\n[title-generation]\n";
  write_line(out, "enabled", s.title_generation.enabled ? "true" : "false");
  if (s.title_generation.model) write_line(out, "model", toml_string(*s.title_generation.model));
  if (s.title_generation.system_prompt) {
    write_line(out, "system-prompt", toml_string(*s.title_generation.system_prompt));
  }
  return out;
}

Settings load_settings(const std::filesystem::path& path) {
  std::string text;
  try {
    text = files::read_text(path);
  } catch (const files::FileError& e) {
    // Only a missing file means defaults. An empty file is parsed like any other, and one that
    // cannot be read is an error, so that its settings are not silently replaced by defaults.
    if (e.kind() == IoKind::NotFound) return default_settings();
    throw Error(SettingsError::io_error(e.kind()));
  }
  // Tested before parsing, so bad bytes are reported as invalid data and not as a TOML syntax
  // error.
  if (!is_valid_utf8(text)) throw Error(SettingsError::io_error(IoKind::InvalidData));
  return settings_from_toml(text);
}

void save_settings(const Settings& settings, const std::filesystem::path& path) {
  // The whole text is built before the file is touched, so a value that cannot be encoded leaves
  // the existing file as it was.
  const std::string text = settings_to_toml(settings);
  try {
    files::write_file_atomically(path, text);
  } catch (const files::FileError& e) {
    throw Error(SettingsError::io_error(e.kind()));
  }
}

}  // namespace corvala
