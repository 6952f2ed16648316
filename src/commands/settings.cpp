#include <mutex>

#include "app_state/app_state.h"
#include "call/invocation.h"
#include "commands/handlers.h"
#include "errors/error.h"
#include "settings/settings.h"

namespace corvala::commands {

OJson get_settings(Invocation& inv) {
  const Settings copy = inv.state().settings.copy();
  return settings_to_ojson(copy);
}

OJson set_settings(Invocation& inv) {
  Settings next = inv.record("newSettings", settings_from_json);
  AppState& state = inv.state();
  // One writer at a time across the save and the exchange, so that the file and the record in
  // force both hold the last accepted record. Readers only wait for the exchange itself.
  std::lock_guard writer(state.settings.writer());
  save_settings(next, state.settings_path);
  Settings copy = next;
  state.settings.replace(std::move(copy));
  return settings_to_ojson(next);
}

}  // namespace corvala::commands
