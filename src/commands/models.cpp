/*
 * Passes model commands on to Ollama through the state's client, and keeps the default model per
 * profile in the database. Commands with nothing to return answer null; a pull reports through its
 * channel instead.
 */
#include "ollama/models.h"
#include "app_state/app.h"
#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "commands/models/pull.h"
#include "errors/error.h"
#include "models/default_model.h"

namespace corvala::commands {

OJson list_local_models(Invocation& inv) { return ollama_tags(inv.state().ollama_client).to_json(); }

OJson get_model(Invocation& inv) {
  const std::string name = inv.text("name");
  return ollama_show(inv.state().ollama_client, name).to_json();
}

OJson list_running_models(Invocation& inv) { return ollama_ps(inv.state().ollama_client).to_json(); }

OJson pull_model(Invocation& inv) {
  const std::string model = inv.text("model");
  const auto channel = inv.channel("onPull");
  // Called only for its check: it throws ArgError when no state is managed, before the pull uses
  // the state.
  inv.state();
  // Returns once a final message has been relayed or the queue has ended, so the command lasts as
  // long as the relay.
  run_model_pull(inv.app().events(), inv.app().state(), model, *channel);
  return nullptr;
}

OJson copy_model(Invocation& inv) {
  const std::string source = inv.text("source");
  const std::string destination = inv.text("destination");
  ollama_copy(inv.state().ollama_client, source, destination);
  return nullptr;
}

OJson delete_model(Invocation& inv) {
  const std::string model = inv.text("model");
  ollama_delete(inv.state().ollama_client, model);
  return nullptr;
}

OJson get_default_model(Invocation& inv) {
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  // Null when the profile has no default model.
  return opt_json(load_default_model(*conn, state.profile_id));
}

OJson set_default_model(Invocation& inv) {
  const std::string model = inv.text("newModel");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  save_default_model(*conn, state.profile_id, model);
  return nullptr;
}

}  // namespace corvala::commands
