/*
 * Works out the user's directories from the environment, with the password database as the last
 * source for the home directory. Each function builds on a more general one and passes an empty
 * result on, so a caller gets nothing when no base directory is known. Paths are only composed
 * here; no directory is created or checked.
 */
#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvala::paths {

namespace {
// Unset, empty and relative values all count as absent, so "conf" in XDG_CONFIG_HOME leads to the
// fallback under the home directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it knows no limit, hence the fixed size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* res = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `res` null. The strings of `pw`
  // lie in `buf`, so the path is built before the buffer goes away.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir) {
    return std::filesystem::path(res->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_dir() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return p;
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return p;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
  if (auto d = user_data_dir()) return *d / "corvala";
  return std::nullopt;
}

std::optional<std::filesystem::path> images_dir() {
  if (auto d = data_dir()) return *d / "images";
  return std::nullopt;
}

std::optional<std::filesystem::path> settings_path() {
  if (auto d = user_config_dir()) return *d / "corvala" / "default.settings.toml";
  return std::nullopt;
}

}  // namespace corvala::paths
