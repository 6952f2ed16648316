/*
 * Answers what the page may call, name or open, from a fixed table and a few string tests. The
 * table of plug-ins and commands is flattened once into sorted full names, and a call passes when
 * a binary search finds its exact name there. The opener check parses the URL and returns the
 * parser's text instead of the caller's. The two optional results read in opposite ways: nothing
 * from refuse_plugin_command means allowed, nothing from opener_target means refused.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <cctype>

#include "http/url.h"

namespace corvala::shell {

namespace {

struct PluginGrant {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The resolved grant of window "main": the core's default sets, the default sets of dialog,
// opener, os and process, and the clipboard manager's read_image, with paste_image, which puts the
// clipboard's image straight into the pasted-image cache.
const std::vector<PluginGrant>& grant_table() {
  // An entry here is the whole grant: adding a command lets the page call it. Order is free
  // because granted_commands() sorts, and the views stay valid because they point at string
  // literals.
  static const std::vector<PluginGrant> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"clipboard-manager", {"read_image", "paste_image"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  return table;
}

}  // namespace

bool is_app_origin_uri(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned type matters: std::isalnum is undefined for the negative values a plain char may
  // hold.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Tests the prefix alone, so "plugin:" by itself passes; whether the command exists or is granted
// is for refuse_plugin_command to say.
bool is_plugin_command(std::string_view name) { return name.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

const std::vector<std::string_view>& granted_commands() {
  static const std::vector<std::string_view> names = [] {
    // Static because the returned views point into these strings; a local vector would leave them
    // dangling.
    static std::vector<std::string> storage;
    for (const auto& g : grant_table()) {
      for (const auto& c : g.commands) storage.push_back("plugin:" + std::string(g.plugin) + "|" + std::string(c));
    }
    // Sorting has to come before the views are taken, since it moves text between the strings, and
    // the binary search relies on this order.
    std::sort(storage.begin(), storage.end());
    std::vector<std::string_view> v(storage.begin(), storage.end());
    return v;
  }();
  return names;
}

std::optional<std::string> refuse_plugin_command(std::string_view name) {
  const auto& names = granted_commands();
  // The match is exact and case-sensitive: "plugin:dialog|open" is found, "plugin:dialog|Open" is
  // not.
  if (std::binary_search(names.begin(), names.end(), name)) return std::nullopt;
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::optional<std::string> opener_target(std::string_view url) {
  try {
    const Url u = Url::parse(url);
    const std::string& scheme = u.scheme();
    if (scheme == "http" || scheme == "https") {
      if (u.host().empty()) return std::nullopt;
    } else if (scheme == "mailto" || scheme == "tel") {
      // These schemes carry their target in the path, not in a host, so a bare "mailto:" is
      // refused.
      if (u.path().empty()) return std::nullopt;
    } else {
      return std::nullopt;
    }
    // Returning the serialized form means that what gets opened is the URL these checks saw.
    return u.str();
  } catch (const UrlParseError&) {
    return std::nullopt;
  }
}

}  // namespace corvala::shell
