/*
 * Checks the settings record in each form it takes: TOML text, JSON text, the file on disk and the
 * record held in memory by the commands. The default record and full_record supply most of the
 * data, and tests compare whole texts because the exact layout is part of what is promised. The
 * reading tests fix the error messages word for word. The command tests then tie the forms
 * together: after a successful set_settings, the file, the reply and get_settings must describe
 * the same record, and a failed one must leave the old record in force.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "errors/error.h"
#include "settings/settings.h"
#include "support/harness.h"

namespace corvala {
namespace {

namespace fs = std::filesystem;
using corvala::testing::TempDir;
using corvala::testing::TestEnv;

// Creates missing parent directories and writes in binary mode, so a test can place any bytes,
// even broken UTF-8, anywhere under its temporary directory.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as the empty string, so compare the result with text that is
// known not to be empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The display text of a failed TOML read, or "" when it reads.
std::string toml_failure(std::string_view text) {
  // Just Error is caught, so an exception of another type escapes and fails the test instead of
  // passing as a message.
  try {
    settings_from_toml(text);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

// The message goes into the frame as it is, so callers must already have written inner quotes as
// \" in the expected text.
std::string parse_msg(std::string_view message) {
  return "TomlParsing(TomlError { message: \"" + std::string(message) + "\" })";
}

// Every field differs from its default, so a field lost on the way shows up in a comparison. The
// strings mix quotes, backslashes, control characters, CRLF and non-ASCII letters to put the
// escaping under load.
Settings full_record() {
  Settings s;
  s.appearance.color_mode = ColorMode::Dark;
  s.appearance.light = "github-light";
  s.appearance.dark = "one \"dark\" \\ pro\n\ttab\x01 \x7f é ✓";
  s.appearance.zoom = 1.25;
  s.ollama.uri = "http://127.0.0.1:11434";
  s.title_generation.enabled = false;
  s.title_generation.model = "llama3.2:latest";
  s.title_generation.system_prompt = "Give a title.\r\nShort ''' \"\"\" please";
  s.h2h = true;
  return s;
}

// ---- the file's layout ----

TEST(SettingsToml, DefaultRecordIsSevenLines) {
  // Absent optional values leave no line, but the empty ollama header is still written, because
  // the reader rejects a file without that table.
  EXPECT_EQ(settings_to_toml(default_settings()),
            "[appearance]\n"
            "color-mode = \"system\"\n"
            "\n"
            "[ollama]\n"
            "\n"
            "[title-generation]\n"
            "enabled = true\n");
}

TEST(SettingsToml, FullRecordLayout) {
  Settings s = full_record();
  // Plain values replace the awkward strings of full_record, which keeps the expected text
  // readable. The round trip test covers the originals.
  s.appearance.dark = "one";
  s.title_generation.system_prompt = "say \"hi\"\n";
  // h2h has to come before the first table header, since in TOML a key after a header belongs to
  // that table.
  EXPECT_EQ(settings_to_toml(s),
            "h2h = true\n"
            "\n"
            "[appearance]\n"
            "color-mode = \"dark\"\n"
            "light = \"github-light\"\n"
            "dark = \"one\"\n"
            "zoom = 1.25\n"
            "\n"
            "[ollama]\n"
            "uri = \"http://127.0.0.1:11434\"\n"
            "\n"
            "[title-generation]\n"
            "enabled = false\n"
            "model = \"llama3.2:latest\"\n"
            "system-prompt = \"say \\\"hi\\\"\\n\"\n");
  Settings off = default_settings();
  // An explicit false is written out and so stays distinct from an absent value, which has no
  // line.
  off.h2h = false;
  EXPECT_EQ(settings_to_toml(off).substr(0, 13), "h2h = false\n\n");
}

TEST(SettingsToml, ZoomDigits) {
  // Finite numbers always show a decimal point, so they read back as floats. 1e21 and 1.5e-7 are
  // written in full, while 1e100 gets an exponent as "1.0e100". NaN loses its sign, but infinity
  // keeps it.
  const struct {
    double zoom;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {1.1, "1.1"},
      {0.3333333333333333, "0.3333333333333333"},
      {-0.5, "-0.5"},
      {0.0, "0.0"},
      {1e21, "1000000000000000000000.0"},
      {1e100, "1.0e100"},
      {-2.5e-300, "-2.5e-300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1.5e-7, "0.00000015"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.appearance.zoom = c.zoom;
    const std::string text = settings_to_toml(s);
    // The newlines on both sides pin the whole line. Without the last one, "1.0" would also be
    // found in "1.0e100".
    EXPECT_NE(text.find(std::string("\nzoom = ") + c.text + "\n"), std::string::npos) << text;
  }
}

TEST(SettingsToml, RoundTripGivesTheSameRecord) {
  std::vector<Settings> records{default_settings(), full_record()};
  // The range runs from the smallest positive double, 5e-324, to the largest, so both ends have to
  // survive being written as decimal text.
  for (double z : {1.0, 0.1, 2.5e-300, 1.7976931348623157e308, 123456.789, -3.0, 5e-324}) {
    Settings s = full_record();
    s.appearance.zoom = z;
    records.push_back(s);
  }
  Settings partial;
  // An empty string is a value of its own and must not come back as absent.
  partial.appearance.light = "";
  // The length is given because construction from the bare literal would stop at the NUL. The ten
  // bytes are three letters, the NUL and six letters.
  partial.appearance.dark = std::string("nul\0inside", 10);
  partial.title_generation.model = "m";
  partial.h2h = false;
  records.push_back(partial);
  for (const auto& s : records) {
    const std::string text = settings_to_toml(s);
    Settings back;
    ASSERT_NO_THROW(back = settings_from_toml(text)) << text;
    EXPECT_EQ(back, s) << text;
  }
}

TEST(SettingsToml, TextThatIsNotUtf8CannotBeWritten) {
  Settings s;
  // Neither byte can occur in UTF-8. TOML files are UTF-8 by definition, so the writer has to
  // refuse the text.
  s.appearance.light = std::string("\xff\xfe");
  try {
    settings_to_toml(s);
    FAIL();
  } catch (const Error& e) {
    // The error has to carry a settings error, which is then checked by kind instead of by its
    // text.
    ASSERT_NE(e.settings(), nullptr);
    EXPECT_EQ(e.settings()->kind, SettingsError::Kind::TomlEncoding);
  }
}

// ---- reading the file ----

TEST(SettingsToml, ReadErrors) {
  // A missing appearance is reported before a missing ollama. title-generation may be absent, but
  // once the table is there it needs enabled. A table may also be written as an array, which then
  // has to fill every field: ["dark", "l"] gives two of four and fails with length 2. A date reads
  // as a map, hence its odd message.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "missing field `appearance`"},
      {"[appearance]\ncolor-mode = \"dark\"\n", "missing field `ollama`"},
      {"[ollama]\n", "missing field `appearance`"},
      {"[appearance]\n[ollama]\n", "missing field `color-mode`"},
      {"[appearance]\ncolor-mode = \"dark\"\n[ollama]\n[title-generation]\nmodel = \"m\"\n", "missing field `enabled`"},
      {"[appearance]\ncolor-mode = \"Dark\"\n[ollama]\n",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {"[appearance]\ncolor-mode = \"\"\n[ollama]\n", "unknown variant ``, expected one of `system`, `light`, `dark`"},
      {"appearance = \"dark\"\n[ollama]\n", "invalid type: string \\\"dark\\\", expected struct AppearanceSettings"},
      {"ollama = 5\n[appearance]\ncolor-mode = \"dark\"\n", "invalid type: integer 5, expected struct OllamaSettings"},
      {"title-generation = true\nollama = {}\n[appearance]\ncolor-mode = \"dark\"\n",
       "invalid type: boolean true, expected struct TitleGenerationSettings"},
      {"h2h = \"yes\"\nollama = {}\nappearance = { color-mode = \"dark\" }\n",
       "invalid type: string \\\"yes\\\", expected a boolean"},
      {"ollama = {}\n[appearance]\ncolor-mode = \"dark\"\nzoom = \"1\"\n",
       "invalid type: string \\\"1\\\", expected f64"},
      {"ollama = {}\n[appearance]\ncolor-mode = \"dark\"\nlight = 1979-05-27\n",
       "invalid type: map, expected a string"},
      {"ollama = []\n[appearance]\ncolor-mode = \"dark\"\n",
       "invalid length 0, expected struct OllamaSettings with 1 elements"},
      {"ollama = {}\nappearance = [\"dark\", \"l\"]\n",
       "invalid length 2, expected struct AppearanceSettings with 4 elements"},
      {"ollama = {}\ntitle-generation = [true]\nappearance = { color-mode = \"dark\" }\n",
       "invalid length 1, expected struct TitleGenerationSettings with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_failure(c.text), parse_msg(c.message)) << c.text;
}

TEST(SettingsToml, SyntaxErrorIsTomlParsing) {
  // The parser's own wording is left open. Only the frame around it and the line number are
  // checked.
  const std::string text = toml_failure("[appearance\n");
  EXPECT_EQ(text.rfind("TomlParsing(TomlError { message: \"", 0), 0u) << text;
  EXPECT_NE(text.find("line 1"), std::string::npos) << text;
}

TEST(SettingsToml, ReadingRules) {
  // A bare ollama header, no title-generation table.
  Settings s = settings_from_toml("[appearance]\ncolor-mode = \"light\"\n[ollama]\n");
  // Apart from the color mode, everything is expected at its default, which includes the
  // title-generation values.
  Settings expected;
  expected.appearance.color_mode = ColorMode::Light;
  EXPECT_EQ(s, expected);

  // An integer zoom reads as a float and is written back as one.
  s = settings_from_toml("[appearance]\ncolor-mode = \"system\"\nzoom = 2\n[ollama]\n");
  // Asserted before the dereference below, which would be undefined on an empty optional.
  ASSERT_TRUE(s.appearance.zoom);
  EXPECT_EQ(*s.appearance.zoom, 2.0);
  EXPECT_NE(settings_to_toml(s).find("\nzoom = 2.0\n"), std::string::npos);

  // h2h under the wrong table is an unknown key of that table; unknown keys and tables vanish.
  const char* text =
      "extra = 1\n"
      "[appearance]\ncolor-mode = \"dark\"\nfont = \"x\"\n"
      "[ollama]\nuri = \"http://h:1\"\n"
      "[title-generation]\nenabled = false\nh2h = true\n"
      "[unknown]\nk = 2\n";
  s = settings_from_toml(text);
  // h2h is an optional bool, so this checks that no value was read at all. A false read from the
  // file would count as a value and fail here.
  EXPECT_FALSE(s.h2h);
  EXPECT_FALSE(s.title_generation.enabled);
  EXPECT_EQ(s.ollama.uri, "http://h:1");
  EXPECT_EQ(settings_to_toml(s),
            "[appearance]\ncolor-mode = \"dark\"\n\n[ollama]\nuri = \"http://h:1\"\n\n"
            "[title-generation]\nenabled = false\n");

  // Inline tables, any key order, and array forms; the file ignores values past the last field.
  s = settings_from_toml(
      "title-generation = [false, \"m\", \"p\", \"ignored\"]\n"
      "ollama = [\"http://x\"]\n"
      "appearance = [\"dark\", \"l\", \"d\", 3]\n"
      "h2h = false\n");
  // Array elements fill the fields by position: color mode, light, dark, zoom. The integer 3
  // becomes 3.0, as it does in a table.
  EXPECT_EQ(s.appearance.color_mode, ColorMode::Dark);
  EXPECT_EQ(s.appearance.light, "l");
  EXPECT_EQ(s.appearance.dark, "d");
  EXPECT_EQ(s.appearance.zoom, 3.0);
  EXPECT_EQ(s.ollama.uri, "http://x");
  // The fourth element has no field to go to and is dropped. The JSON reader rejects such an array
  // instead.
  EXPECT_EQ(s.title_generation, (TitleGenerationSettings{false, "m", "p"}));
  // Here the file does say false, so the optional holds a value, unlike the absent one checked
  // further up.
  EXPECT_EQ(s.h2h, false);
}

TEST(SettingsToml, NonFiniteZoomReachesJsonAsNull) {
  // TOML can spell these values but JSON has no notation for them, so a record with such a zoom
  // does not survive a trip through JSON.
  for (const char* z : {"nan", "inf", "-inf", "+inf"}) {
    const Settings s =
        settings_from_toml(std::string("[appearance]\ncolor-mode = \"system\"\nzoom = ") + z + "\n[ollama]\n");
    ASSERT_TRUE(s.appearance.zoom) << z;
    EXPECT_FALSE(std::isfinite(*s.appearance.zoom)) << z;
    EXPECT_TRUE(Json::parse(settings_to_json(s))["appearance"]["zoom"].is_null()) << z;
  }
}

// ---- the JSON form ----

TEST(SettingsJson, DefaultRecordText) {
  // Absent values appear as null here, whereas the TOML form leaves them out. Comparing the text
  // also fixes the order of the keys.
  EXPECT_EQ(settings_to_json(default_settings()),
            R"({"appearance":{"color-mode":"system","light":null,"dark":null,"zoom":null},"ollama":{"uri":null},)"
            R"("title-generation":{"enabled":true,"model":null,"system-prompt":null},"h2h":null})");
}

TEST(SettingsJson, ReadingTable) {
  // The smallest record that the reader accepts. The patches below each change something in it.
  const Json base = Json::parse(R"({"appearance":{"color-mode":"dark"},"ollama":{}})");
  auto with = [&](const char* patch) {
    // merge_patch edits in place, so each call works on a copy and base stays the same for the
    // next case.
    Json v = base;
    v.merge_patch(Json::parse(patch));
    return v;
  };
  {
    // Missing and null optional values are absent; missing title-generation is its default.
    Settings s =
        settings_from_json(with(R"({"h2h":null,"appearance":{"light":null,"zoom":null},"ollama":{"uri":null}})"));
    Settings expected;
    expected.appearance.color_mode = ColorMode::Dark;
    EXPECT_EQ(s, expected);
    EXPECT_EQ(settings_from_json(base), expected);
  }
  {
    // Unknown keys are ignored at the top level and inside a table, and an integer zoom is taken
    // as a float.
    Settings s = settings_from_json(with(R"({"appearance":{"zoom":1,"x":1},"y":{},"h2h":true})"));
    EXPECT_EQ(s.appearance.zoom, 1.0);
    EXPECT_EQ(s.h2h, true);
  }
  // merge_patch removes a key set to null, so the null cases are built by hand.
  Json tg_null = base;
  // Leaving title-generation out means its defaults, but an explicit null is a type error, as the
  // table of failures expects.
  tg_null["title-generation"] = nullptr;
  Json enabled_null = base;
  enabled_null["title-generation"] = {{"enabled", nullptr}};
  Json mode_null = base;
  mode_null["appearance"]["color-mode"] = nullptr;
  Json ollama_null = base;
  ollama_null["ollama"] = nullptr;

  // Arrays must have exactly as many elements as the type has fields. Two elements for Settings
  // fail with "expected struct Settings with 4 elements", and five fail with "expected fewer
  // elements in array". The messages hold plain quotes, since they are compared without the
  // escaped frame used for TOML errors.
  const struct {
    Json value;
    const char* message;
  } failures[] = {
      {Json::object(), "missing field `appearance`"},
      {Json::parse(R"({"appearance":{"color-mode":"dark"}})"), "missing field `ollama`"},
      {tg_null, "invalid type: null, expected struct TitleGenerationSettings"},
      {enabled_null, "invalid type: null, expected a boolean"},
      {mode_null, "invalid type: null, expected enum ColorMode"},
      {ollama_null, "invalid type: null, expected struct OllamaSettings"},
      {with(R"({"title-generation":{"model":"m"}})"), "missing field `enabled`"},
      {with(R"({"appearance":{"color-mode":"Dark"}})"),
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {Json::parse("5"), "invalid type: integer 5, expected struct Settings"},
      {Json::parse(R"([{"color-mode":"dark"},{}])"), "invalid length 2, expected struct Settings with 4 elements"},
      {Json::parse(R"([{"color-mode":"dark"},{},{"enabled":true},null,1])"),
       "invalid length 5, expected fewer elements in array"},
      {with(R"({"appearance":["dark",null,null]})"),
       "invalid length 3, expected struct AppearanceSettings with 4 elements"},
      {with(R"({"ollama":[null,null]})"), "invalid length 2, expected fewer elements in array"},
      {with(R"({"appearance":{"zoom":"2"}})"), "invalid type: string \"2\", expected f64"},
  };
  for (const auto& f : failures) {
    try {
      settings_from_json(f.value);
      // Records the failure and goes on, so the remaining cases still run, where FAIL would leave
      // the test.
      ADD_FAILURE() << f.value.dump();
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), f.message) << f.value.dump();
    }
  }

  // The whole array form, with null for absent optional values.
  Settings s = settings_from_json(Json::parse(R"([["light",null,"d",0.5],[null],[true,null,"p"],null])"));
  // A null at the second position leaves light absent without shifting dark and zoom, which follow
  // it.
  EXPECT_EQ(s.appearance, (AppearanceSettings{ColorMode::Light, std::nullopt, "d", 0.5}));
  EXPECT_FALSE(s.ollama.uri);
  EXPECT_EQ(s.title_generation, (TitleGenerationSettings{true, std::nullopt, "p"}));
  EXPECT_FALSE(s.h2h);
}

TEST(SettingsJson, JsonRoundTrip) {
  // The awkward strings have to survive JSON escaping too, and 1.25 has an exact binary form.
  const Settings s = full_record();
  EXPECT_EQ(settings_from_json(Json::parse(settings_to_json(s))), s);
}

// ---- the file on disk ----

TEST(SettingsFile, LoadErrorKinds) {
  TempDir dir;
  const fs::path p = dir.path() / "corvala" / "default.settings.toml";
  // A missing file is not an error. It gives the defaults, and loading must not create the file or
  // even its directory.
  EXPECT_EQ(load_settings(p), default_settings());
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(fs::exists(p.parent_path()));

  // The byte 0xff makes the file invalid UTF-8, which is reported as an input error before any
  // TOML parsing.
  write_file(p, "[appearance]\ncolor-mode = \"\xff\"\n[ollama]\n");
  try {
    load_settings(p);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Io(InvalidData)");
  }

  // An empty file is not treated like a missing one: it is parsed and fails on the first required
  // table.
  write_file(p, "");
  try {
    load_settings(p);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), parse_msg("missing field `appearance`"));
  }

  // The file has to go first, because a directory cannot be created at a path that is already
  // taken.
  fs::remove(p);
  fs::create_directories(p);
  try {
    load_settings(p);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Io(IsADirectory)");
  }
}

TEST(SettingsFile, AFifoOrDeviceInTheFilesPlaceFailsAtOnceInsteadOfBlocking) {
  TempDir dir;
  const fs::path fifo = dir.path() / "corvala" / "default.settings.toml";
  fs::create_directories(fifo.parent_path());
  // Opening a FIFO for reading normally waits until a writer comes, and here none ever does, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir.path() / "linked.settings.toml";
  // Reading /dev/zero never reaches an end. Going through a symlink shows that the type of the
  // target counts, not that of the link.
  fs::create_symlink("/dev/zero", link);
  for (const auto& p : {fifo, link}) {
    // Adds the path to a failure message, since both cases run through the same checks.
    SCOPED_TRACE(p.string());
    try {
      load_settings(p);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Io(InvalidInput)");
    }
  }
}

TEST(SettingsFile, SaveCreatesDirectoriesAndReplacesTheFile) {
  TempDir dir;
  const fs::path p = dir.path() / "a" / "b" / "corvala" / "default.settings.toml";
  // Three directory levels are missing here, and the save has to create all of them.
  save_settings(full_record(), p);
  EXPECT_EQ(read_file(p), settings_to_toml(full_record()));
  EXPECT_EQ(load_settings(p), full_record());

  ::chmod(p.c_str(), 0600);
  // Saves over an existing file whose mode was narrowed to 0600. A replacement made with default
  // permissions would open it to other users again.
  save_settings(default_settings(), p);
  EXPECT_EQ(read_file(p), settings_to_toml(default_settings()));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.parent_path())) ++entries;
  // The settings file itself is the one entry.
  EXPECT_EQ(entries, 1);
}

TEST(SettingsFile, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  const fs::path p = dir.path() / "corvala" / "default.settings.toml";
  save_settings(full_record(), p);

  // An encoding failure touches nothing.
  Settings bad;
  // This pair is an overlong spelling of NUL, which UTF-8 forbids, so encoding fails before the
  // target is touched.
  bad.ollama.uri = std::string("\xc0\x80");
  EXPECT_THROW(save_settings(bad, p), Error);
  EXPECT_EQ(read_file(p), settings_to_toml(full_record()));

  // A target that is a directory cannot be replaced.
  const fs::path d = dir.path() / "corvala" / "dir.toml";
  // It lies beside the good file, so one count of the directory covers leftovers from both failed
  // saves.
  fs::create_directories(d);
  try {
    save_settings(default_settings(), d);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Io(IsADirectory)");
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.parent_path())) ++entries;
  // The old settings file and dir.toml. A third entry would be a temporary file that a failed save
  // left behind.
  EXPECT_EQ(entries, 2);

  // A file where the directory should be.
  const fs::path blocked = dir.path() / "file" / "default.settings.toml";
  // A regular file now has the name that the save needs for its parent directory, so creating the
  // directory fails.
  write_file(dir.path() / "file", "x");
  try {
    save_settings(default_settings(), blocked);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Io(AlreadyExists)");
  }
}

TEST(SettingsFile, SymlinkStaysInPlace) {
  TempDir dir;
  const fs::path real = dir.path() / "dotfiles" / "settings.toml";
  // The target has to exist first, so that the link leads to a real file when the save follows it.
  write_file(real, "");
  const fs::path link = dir.path() / "corvala" / "default.settings.toml";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);
  save_settings(full_record(), link);
  // Renaming a new file over the link would replace it with a regular file and cut it off from the
  // target, so the save has to write where the link points.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), settings_to_toml(full_record()));
}

// ---- the commands ----

Json json_of(const Settings& s) { return Json::parse(settings_to_json(s)); }

TEST(SettingsCommands, DefaultGetAndSet) {
  TestEnv env;
  const fs::path file = env.state().settings_path;

  auto r = env.call("get_settings");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.value(), json_of(default_settings()));
  // Asking for the settings does not write the defaults to disk.
  EXPECT_FALSE(fs::exists(file));

  Json next = json_of(full_record());
  // Unknown keys are accepted at both levels but are not stored, and they must not come back in
  // the reply.
  next["extra"] = 1;
  next["appearance"]["font"] = "x";
  r = env.call("set_settings", {{"newSettings", next}});
  ASSERT_TRUE(r.ok) << r.json;
  // The reply is the record as understood, in its canonical text, and not an echo of what was
  // sent.
  EXPECT_EQ(r.json, settings_to_json(full_record()));
  EXPECT_EQ(read_file(file), settings_to_toml(full_record()));
  EXPECT_EQ(env.call("get_settings").json, settings_to_json(full_record()));

  // default_settings ignores the file and what was set; arguments are ignored.
  r = env.call("default_settings", {{"x", 1}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json, settings_to_json(default_settings()));

  // The same record again still rewrites the file.
  write_file(file, "hand edited");
  r = env.call("set_settings", {{"newSettings", json_of(full_record())}});
  ASSERT_TRUE(r.ok) << r.json;
  // Had the command skipped the save because the record in memory was equal, the hand edit would
  // still be there.
  EXPECT_EQ(read_file(file), settings_to_toml(full_record()));

  // Without title-generation: enabled true, model and prompt absent; uri is not checked.
  r = env.call("set_settings",
               {{"newSettings", {{"appearance", {{"color-mode", "light"}}}, {"ollama", {{"uri", "not a url"}}}}}});
  ASSERT_TRUE(r.ok) << r.json;
  Settings expected;
  expected.appearance.color_mode = ColorMode::Light;
  expected.ollama.uri = "not a url";
  EXPECT_EQ(r.json, settings_to_json(expected));
  // The file and the record in memory are checked apart, because a set has to change both.
  EXPECT_EQ(load_settings(file), expected);
  EXPECT_EQ(env.state().settings.copy(), expected);
}

TEST(SettingsCommands, RejectedAndFailedSetsChangeNothing) {
  TestEnv env;
  const fs::path file = env.state().settings_path;
  ASSERT_TRUE(env.call("set_settings", {{"newSettings", json_of(full_record())}}).ok);
  // Taken after a good save, so the rejected calls below can be checked byte for byte against it.
  const std::string before = read_file(file);

  Json tg_null = json_of(default_settings());
  // The defaults serialise to valid settings, so this null is the sole reason for the rejection.
  // The message adds the command and argument to the reader's own text.
  tg_null["title-generation"] = nullptr;
  auto r = env.call("set_settings", {{"newSettings", tg_null}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(),
            "invalid args `newSettings` for command `set_settings`: invalid type: null, expected struct "
            "TitleGenerationSettings");
  r = env.call("set_settings");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(),
            "invalid args `newSettings` for command `set_settings`: command set_settings missing "
            "required key newSettings");
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(env.call("get_settings").json, settings_to_json(full_record()));

  // The save fails: the configuration directory is a file.
  fs::remove_all(env.config_dir());
  // With a plain file in place of the directory there is nowhere to save, although the record sent
  // is valid.
  write_file(env.config_dir(), "blocked");
  r = env.call("set_settings", {{"newSettings", json_of(default_settings())}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Io(NotADirectory)");
  // The old record is still in force, so a new one may take effect only once its save has
  // succeeded. The other order would leave memory ahead of the disk.
  EXPECT_EQ(env.call("get_settings").json, settings_to_json(full_record()));
}

TEST(SettingsCommands, OverlappingSetsEndConsistent) {
  TestEnv env;
  const fs::path file = env.state().settings_path;
  // 25 bursts of 8 calls give 200 overlapping saves, which repeats the race often enough to make a
  // rare bad order more likely to show.
  constexpr int kBursts = 25;
  constexpr int kCalls = 8;
  for (int burst = 0; burst < kBursts; ++burst) {
    // Start a burst of overlapping calls, each with its own record.
    std::vector<std::shared_ptr<corvala::testing::RecordingCall>> calls;
    for (int t = 0; t < kCalls; ++t) {
      Settings s = full_record();
      // Each call has its own letter and length, from 100 times "a" to 800 times "h", so a mixed
      // or cut-off file cannot pass for one of the records.
      s.appearance.light = std::string(100 * (t + 1), static_cast<char>('a' + t));
      // Ties the record to its burst, as call 7 of burst 3 sends 3.7. A file left over from an
      // earlier burst would therefore not match any answer of this one.
      s.appearance.zoom = burst + t / 10.0;
      calls.push_back(env.start("set_settings", {{"newSettings", json_of(s)}}));
    }
    std::set<std::string> answers;
    for (auto& c : calls) {
      // All calls have to finish before the file is read, or a late save could change it between
      // the checks.
      auto reply = c->wait();
      ASSERT_TRUE(reply && reply->ok);
      answers.insert(reply->json);
    }
    // The file holds one whole record that some call answered, and it is the record in force.
    const std::string text = read_file(file);
    const Settings in_file = settings_from_toml(text);
    // Writing the parsed record again must give the same bytes, which rules out leftovers of a
    // longer record after a shorter one.
    ASSERT_EQ(text, settings_to_toml(in_file));
    ASSERT_EQ(answers.count(settings_to_json(in_file)), 1u);
    // Which call comes last is left open, but it has to be the same one for the file and for
    // memory. Saving and swapping in different orders would break this.
    ASSERT_EQ(settings_to_json(in_file), env.call("get_settings").json) << "burst " << burst;
  }
}

}  // namespace
}  // namespace corvala
