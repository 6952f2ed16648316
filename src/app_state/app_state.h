// The one application state, built at start-up and lent to every command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "db/pool.h"
#include "ollama/client.h"
#include "runtime/fifo_mutex.h"
#include "settings/settings.h"

namespace corvala {

class TaskPool;

// The settings in force behind a lock that admits waiters in arrival order.
class SettingsCell {
 public:
  explicit SettingsCell(Settings s) : value_(std::move(s)) {}
  // An independent copy taken under the lock.
  Settings copy() {
    std::lock_guard lock(mu_);
    return value_;
  }
  void replace(Settings s) {
    std::lock_guard lock(mu_);
    value_ = std::move(s);
  }
  // Held by set_settings across its write and exchange, so overlapping calls agree.
  FifoMutex& writer() { return writer_; }

 private:
  FifoMutex mu_;
  FifoMutex writer_;
  Settings value_;
};

struct AppState {
  OllamaClient ollama_client;
  std::filesystem::path settings_path;
  std::shared_ptr<db::Pool> pool;
  std::int64_t profile_id = 0;
  SettingsCell settings;

  AppState(OllamaClient client, std::filesystem::path path, std::shared_ptr<db::Pool> p, Settings s)
      : ollama_client(std::move(client)), settings_path(std::move(path)), pool(std::move(p)), settings(std::move(s)) {}

  // Builds the state: the database task on `tasks` meanwhile the settings load and the client is
  // built. Throws Error; a failed database task throws DatabaseTaskFailed.
  static std::shared_ptr<AppState> create(TaskPool& tasks);
};

// The database task ended without a pool; carries its error.
class DatabaseTaskFailed : public std::exception {
 public:
  explicit DatabaseTaskFailed(Error e) : error(std::move(e)) {}
  const char* what() const noexcept override { return "database task failed"; }
  Error error;
};

}  // namespace corvala
