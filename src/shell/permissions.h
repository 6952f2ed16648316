// What the page of window "main" may call among the shell's and the plug-ins' commands, and
// the URL scope of the opener.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvala::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// The app's own origin: the custom scheme's one host. Pages load its root.
inline constexpr std::string_view kAppScheme = "corvala";
inline constexpr std::string_view kAppOrigin = "corvala://localhost";

// True when `uri` is on the app origin ("corvala://localhost" or below "corvala://localhost/").
bool is_app_origin_uri(std::string_view uri);

// Event names hold only ASCII letters and digits, "-", "/", ":" and "_" (and are not empty).
bool valid_event_name(std::string_view name);
inline constexpr std::string_view kInvalidEventName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// True for a name of the form "plugin:<name>|<command>" (a shell or plug-in command).
bool is_plugin_command(std::string_view name);

// The granted plug-in command names ("plugin:dialog|open" ...), sorted.
const std::vector<std::string_view>& granted_commands();

// Nothing when the page may call `name`; otherwise the refusal text
// "Command <name> not allowed by ACL".
std::optional<std::string> refuse_plugin_command(std::string_view name);

// What the opener opens for `url`: its serialized form when it parses as an absolute URL whose
// scheme is http or https (with a host), mailto or tel; nothing otherwise.
std::optional<std::string> opener_target(std::string_view url);

}  // namespace corvala::shell
