#include "settings/settings.h"

#include <cmath>

#include "errors/error.h"

namespace corvala {

Settings default_settings() { return Settings{}; }

namespace {
const char* color_mode_text(ColorMode m) {
  switch (m) {
    case ColorMode::Light: return "light";
    case ColorMode::Dark: return "dark";
    case ColorMode::System: break;
  }
  return "system";
}
}  // namespace

std::string settings_to_json(const Settings& s) {
  OJson appearance = OJson::object();
  appearance["color-mode"] = color_mode_text(s.appearance.color_mode);
  appearance["light"] = opt_json(s.appearance.light);
  appearance["dark"] = opt_json(s.appearance.dark);
  appearance["zoom"] = s.appearance.zoom && std::isfinite(*s.appearance.zoom) ? OJson(*s.appearance.zoom) : OJson(nullptr);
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
  return root.dump();
}

// Placeholders until the file reader and writer land.
Settings load_settings(const std::filesystem::path&) { return default_settings(); }
void save_settings(const Settings&, const std::filesystem::path&) {
  throw Error(SettingsError::of(SettingsError::Kind::TomlEncoding, "not built"));
}
std::string settings_to_toml(const Settings&) { return {}; }
Settings settings_from_json(const Json&) { throw JsonError("not built"); }
Settings settings_from_toml(std::string_view) { return default_settings(); }

}  // namespace corvala
