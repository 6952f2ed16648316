// The application handle: the event bus, the task pools and the one managed state.
#pragma once

#include <memory>
#include <mutex>

#include "runtime/event_bus.h"
#include "runtime/task_pool.h"

namespace corvala {

struct AppState;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  EventBus& events() { return events_; }
  TaskPool& tasks() { return *tasks_; }
  // Commands that wait on an outside server run here, so a server that never answers cannot
  // take the workers of the commands that only touch the database.
  TaskPool& network_tasks() { return *network_tasks_; }

  void manage(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> state() const;

 private:
  EventBus events_;
  std::unique_ptr<TaskPool> tasks_;
  std::unique_ptr<TaskPool> network_tasks_;
  mutable std::mutex mu_;
  std::shared_ptr<AppState> state_;
};

}  // namespace corvala
