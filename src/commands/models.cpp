#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "commands/models/pull.h"
#include "db/pool.h"
#include "errors/error.h"
#include "app_state/app.h"
#include "ollama/models.h"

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
  inv.state();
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
  auto stmt = conn->prepare("SELECT model FROM default_models WHERE profile_id = ?1");
  stmt.bind(1, state.profile_id);
  if (!stmt.step()) return nullptr;
  return stmt.get_text(0);
}

OJson set_default_model(Invocation& inv) {
  const std::string model = inv.text("newModel");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  conn->prepare(
          "INSERT INTO default_models (profile_id, model) VALUES (?1, ?2) "
          "ON CONFLICT (profile_id) DO UPDATE SET model = ?2")
      .bind(1, state.profile_id)
      .bind(2, model)
      .run();
  return nullptr;
}

}  // namespace corvala::commands
