// The settings record, its file and its JSON form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "json/json.h"

namespace corvala {

enum class ColorMode { System, Light, Dark };

struct AppearanceSettings {
  ColorMode color_mode = ColorMode::System;
  std::optional<std::string> light;
  std::optional<std::string> dark;
  std::optional<double> zoom;
  bool operator==(const AppearanceSettings&) const = default;
};

struct OllamaSettings {
  std::optional<std::string> uri;
  bool operator==(const OllamaSettings&) const = default;
};

struct TitleGenerationSettings {
  bool enabled = true;
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  bool operator==(const TitleGenerationSettings&) const = default;
};

struct Settings {
  AppearanceSettings appearance;
  OllamaSettings ollama;
  TitleGenerationSettings title_generation;
  std::optional<bool> h2h;
  bool operator==(const Settings&) const = default;
};

// `color-mode` system, `enabled` true, every optional value absent.
Settings default_settings();

// Reads the file; a missing file gives the default record. Throws Error(Settings(...)).
Settings load_settings(const std::filesystem::path& path);
// Writes the record to a temporary file beside `path` and renames it over. Throws Error(Settings(...)).
void save_settings(const Settings& settings, const std::filesystem::path& path);
// The file's text in its fixed layout. Throws Error(Settings(TomlEncoding)).
std::string settings_to_toml(const Settings& settings);
// Compact JSON text; every key present, absent values as null.
std::string settings_to_json(const Settings& settings);
// The same JSON form as a value.
OJson settings_to_ojson(const Settings& settings);
// Reads a record from JSON by the reading rules; throws JsonError with the reader's description.
Settings settings_from_json(const Json& value);
// Reads a record from TOML text; throws Error(Settings(TomlParsing(...))).
Settings settings_from_toml(std::string_view text);

}  // namespace corvala
