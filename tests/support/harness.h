// Test harness: temporary user directories, recording calls and channels, and a ready App with
// its state on a real migrated database.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "call/call.h"
#include "json/json.h"
#include "lib/dispatch.h"

namespace corvala::testing {

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Records every message in order.
class RecordingChannel final : public Channel {
 public:
  void send(const std::string& json) override;
  std::vector<std::string> messages() const;
  std::vector<Json> json_messages() const;
  // Waits until at least `n` messages arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Makes send() throw Error(Shell) from now on (a page that went away).
  void fail_sends(bool fail = true);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> messages_;
  bool fail_ = false;
};

struct Reply {
  bool ok = false;
  std::string json;  // the result's JSON text, or the rejection's JSON text
  Json value() const { return Json::parse(json); }
  // The rejection's text (the JSON string's content).
  std::string error() const;
};

// A call whose channels are recording channels, created on demand by id.
class RecordingCall final : public Call {
 public:
  void resolve(std::string json) override;
  void reject(std::string json) override;
  std::shared_ptr<Channel> channel(std::uint64_t id) override;

  std::shared_ptr<RecordingChannel> recording_channel(std::uint64_t id);
  // Waits for the answer; nothing when the time is up.
  std::optional<Reply> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // As wait, moving the answer out: its JSON is empty afterwards.
  std::optional<Reply> take(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool answered() const;
  int answer_count() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Reply> reply_;
  int answers_ = 0;
  std::map<std::uint64_t, std::shared_ptr<RecordingChannel>> channels_;
};

// A temporary HOME with XDG_CONFIG_HOME and XDG_DATA_HOME inside it (set in this process's
// environment), an App, and a state on a freshly migrated database at the usual place.
class TestEnv {
 public:
  // `ollama_base`: the server address the state's client uses (a fake server's base URL).
  explicit TestEnv(const std::string& ollama_base = "http://127.0.0.1:9");
  ~TestEnv();

  App& app() { return *app_; }
  AppState& state() { return *state_; }
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path config_dir() const { return dir_.path() / "config"; }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  db::PooledConnection conn() { return state_->pool->acquire(); }

  // Dispatches and waits for the answer.
  Reply call(const std::string& command, Json args = Json::object());
  // Dispatches and returns the pending call (for channels and races).
  std::shared_ptr<RecordingCall> start(const std::string& command, Json args = Json::object());

 private:
  TempDir dir_;
  std::unique_ptr<App> app_;
  std::shared_ptr<AppState> state_;
};

// One-statement SQL helpers on the environment's database.
void exec(TestEnv& env, const std::string& sql);
// The first column of the first row as an integer.
std::int64_t count(TestEnv& env, const std::string& sql);
// The first column of the first row as text; "NULL" for a null value.
std::string text(TestEnv& env, const std::string& sql);
// Unix seconds as RFC 3339 UTC text with "Z", written with the C library (an independent check).
std::string utc_text(std::int64_t unix_seconds);

// Sets an environment variable for the life of the guard, restoring the old value after.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::optional<std::string>& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace corvala::testing
