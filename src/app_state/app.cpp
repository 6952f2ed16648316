/*
 * Creates both task pools with the App and guards the managed state with a mutex; state() returns
 * a shared_ptr, so a caller's state survives a later manage().
 */
#include "app_state/app.h"

namespace corvala {

App::App() : tasks_(std::make_unique<TaskPool>()), network_tasks_(std::make_unique<TaskPool>(2)) {}
App::~App() = default;

void App::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mu_);
  state_ = std::move(state);
}

std::shared_ptr<AppState> App::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

}  // namespace corvala
