#include "app_state/app_state.h"

#include <future>

#include "base/paths.h"
#include "db/database.h"
#include "runtime/task_pool.h"

namespace corvala {

std::shared_ptr<AppState> AppState::create(TaskPool& tasks) {
  // The pool arrives once, from the database task; the promise is shared so that an early
  // return here leaves the task free to finish on its own.
  auto promise = std::make_shared<std::promise<std::shared_ptr<db::Pool>>>();
  auto pool_future = promise->get_future();
  tasks.submit([promise] {
    try {
      promise->set_value(db::init_database());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });

  auto settings_path = paths::settings_path();
  if (!settings_path) throw Error(SettingsError::of(SettingsError::Kind::NoValidConfigPath));
  Settings settings = load_settings(*settings_path);
  OllamaClient client =
      settings.ollama.uri ? OllamaClient::from_uri(*settings.ollama.uri) : OllamaClient::default_local();

  std::shared_ptr<db::Pool> pool;
  try {
    pool = pool_future.get();
  } catch (const Error& e) {
    throw DatabaseTaskFailed(e);
  }
  return std::make_shared<AppState>(std::move(client), std::move(*settings_path), std::move(pool), std::move(settings));
}

}  // namespace corvala
