#include <gtest/gtest.h>

#include <fstream>

#include "app_state/app_state.h"
#include "runtime/task_pool.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::EnvGuard;
using testing::TempDir;

struct Dirs {
  TempDir dir;
  EnvGuard home{"HOME", dir.path().string()};
  EnvGuard config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  EnvGuard data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  std::filesystem::path settings_file() const { return dir.path() / "config" / "corvala" / "default.settings.toml"; }
  void write_settings(const std::string& text) const {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << text;
  }
};

std::string failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const DatabaseTaskFailed& e) {
    return "database: " + e.error.debug();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

TEST(AppState, WithoutSettingsFileUsesDefaultsAndCreatesNoFile) {
  Dirs d;
  TaskPool tasks;
  auto state = AppState::create(tasks);
  EXPECT_EQ(state->settings.copy(), default_settings());
  EXPECT_EQ(state->settings_path, d.settings_file());
  EXPECT_FALSE(std::filesystem::exists(d.settings_file()));
  EXPECT_EQ(state->profile_id, 0);
  EXPECT_EQ(state->ollama_client.endpoint_url("/api/tags"), "http://127.0.0.1:11434/api/tags");
  EXPECT_TRUE(std::filesystem::exists(d.dir.path() / "data" / "corvala" / "data.sqlite"));
}

TEST(AppState, RelativeConfigHomeMeansDotConfigUnderHome) {
  Dirs d;
  EnvGuard relative("XDG_CONFIG_HOME", std::string("rel/config"));
  TaskPool tasks;
  auto state = AppState::create(tasks);
  EXPECT_EQ(state->settings_path, d.dir.path() / ".config" / "corvala" / "default.settings.toml");
}

TEST(AppState, UnreadableSettingsFailStartUp) {
  Dirs d;
  d.write_settings("");
  TaskPool tasks;
  const auto text = failure([&] { AppState::create(tasks); });
  EXPECT_EQ(text.rfind("TomlParsing(", 0), 0u) << text;
  EXPECT_NE(text.find("missing field `appearance`"), std::string::npos) << text;
}

TEST(AppState, ConfiguredServerAddressIsUsed) {
  Dirs d;
  d.write_settings("[appearance]\ncolor-mode = \"dark\"\n\n[ollama]\nuri = \"http://10.1.2.3:8080/sub/dir/\"\n");
  TaskPool tasks;
  auto state = AppState::create(tasks);
  EXPECT_EQ(state->settings.copy().appearance.color_mode, ColorMode::Dark);
  EXPECT_EQ(state->ollama_client.endpoint_url("/api/chat"), "http://10.1.2.3:8080/api/chat");
}

TEST(AppState, DatabaseFailureCarriesTheTaskErrorsDebugForm) {
  Dirs d;
  // The data directory's place is taken by a file.
  std::filesystem::create_directories(d.dir.path() / "data");
  std::ofstream(d.dir.path() / "data" / "corvala") << "not a directory";
  TaskPool tasks;
  const auto text = failure([&] { AppState::create(tasks); });
  EXPECT_EQ(text.rfind("database: Io(", 0), 0u) << text;
}

}  // namespace
}  // namespace corvala

namespace corvala {
namespace {

TEST(AppState, ServerAddressTable) {
  struct Case {
    const char* uri;
    const char* outcome;  // the start-up error, or the chat endpoint's URL
  };
  const Case cases[] = {
      {"127.0.0.1:11434", "UrlParsing(RelativeUrlWithoutBase)"},
      {"http://", "UrlParsing(EmptyHost)"},
      {"http://localhost:11434", "http://localhost:11434/api/chat"},
      {"http://user:secret@host:1/base?q=1#f", "http://user:secret@host:1/api/chat"},
  };
  for (const auto& c : cases) {
    Dirs d;
    d.write_settings(std::string("[appearance]\ncolor-mode = \"system\"\n\n[ollama]\nuri = \"") + c.uri + "\"\n");
    TaskPool tasks;
    std::string got;
    try {
      got = AppState::create(tasks)->ollama_client.endpoint_url("/api/chat");
    } catch (const Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.outcome) << c.uri;
  }
}

TEST(AppState, HostColonPortStartsButEveryRequestFails) {
  Dirs d;
  d.write_settings("[appearance]\ncolor-mode = \"system\"\n\n[ollama]\nuri = \"localhost:11434\"\n");
  TaskPool tasks;
  auto state = AppState::create(tasks);
  try {
    state->ollama_client.endpoint_url("/api/tags");
    ADD_FAILURE() << "expected a failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "UrlParsing(RelativeUrlWithCannotBeABaseBase)");
  }
}

}  // namespace
}  // namespace corvala
