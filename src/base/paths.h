// The platform's standard user directories and the program's places in them.
#pragma once

#include <filesystem>
#include <optional>

namespace corvala::paths {

// $HOME, else the password database's home directory.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> user_config_dir();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir();

// <user data dir>/corvala
std::optional<std::filesystem::path> data_dir();
// <user data dir>/corvala/images
std::optional<std::filesystem::path> images_dir();
// <user config dir>/corvala/default.settings.toml
std::optional<std::filesystem::path> settings_path();

}  // namespace corvala::paths
