// The shell's built-in parts and the plug-ins that the program registers, one file each. Every
// plug-in reads its arguments with the dispatcher's readers (Invocation) and runs on the main
// thread.
#pragma once

#include <memory>
#include <string>

#include "shell/gui/shell.h"

namespace corvala::shell {

// The JSON text of a string, as a result or a refusal.
inline std::string json_text(const std::string& s) { return Json(s).dump(); }

// Built-in parts: "app", "event", "image", "resources", "window".
std::unique_ptr<Plugin> app_part();
std::unique_ptr<Plugin> event_part();
std::unique_ptr<Plugin> image_part();
std::unique_ptr<Plugin> resources_part();
std::unique_ptr<Plugin> window_part();

// Registered plug-ins: "dialog", "clipboard-manager", "process", "os", "opener".
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> clipboard_plugin();
std::unique_ptr<Plugin> process_plugin();
std::unique_ptr<Plugin> os_plugin();
std::unique_ptr<Plugin> opener_plugin();

}  // namespace corvala::shell
