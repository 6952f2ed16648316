/*
 * Builds an isolated application for a test and records what its commands send back. TestEnv
 * points the user directory variables at a temporary directory, creates the app, database pool and
 * state, and dispatches commands with a fresh recording call. The recording types guard their data
 * with a mutex and notify on each message or answer, so a test can wait in one thread while
 * another sends. The remaining helpers query the database, format times and restore environment
 * variables.
 */
#include "support/harness.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "db/database.h"
#include "errors/error.h"

namespace corvala::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvala-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the path must be taken from `tmpl` after the call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads, and increment instead of ++, report failures without throwing out of
  // the destructor.
  std::error_code ec;
  // Restore write permission so that tests that took it away can still be cleaned up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void RecordingChannel::send(const std::string& json) {
  std::lock_guard lock(mu_);
  // Thrown before the push, so a failed message is not recorded.
  if (fail_) throw Error(ShellError::channel_closed(std::nullopt));
  messages_.push_back(json);
  cv_.notify_all();
}

std::vector<std::string> RecordingChannel::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<Json> RecordingChannel::json_messages() const {
  std::vector<Json> out;
  // Parses a copy, so the lock is not held meanwhile. Text that is not valid JSON throws.
  for (const auto& m : messages()) out.push_back(Json::parse(m));
  return out;
}

bool RecordingChannel::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
}

void RecordingChannel::fail_sends(bool fail) {
  std::lock_guard lock(mu_);
  fail_ = fail;
}

// A rejection "\"gone\"" yields gone, while one that is an object or number is returned as its raw
// JSON text.
std::string Reply::error() const {
  auto v = value();
  return v.is_string() ? v.get<std::string>() : json;
}

// The first answer wins; later ones are only counted, so `answer_count` reveals a call that was
// answered twice.
void RecordingCall::resolve(std::string json) {
  std::lock_guard lock(mu_);
  ++answers_;
  if (!reply_) reply_ = Reply{true, std::move(json)};
  cv_.notify_all();
}

void RecordingCall::reject(std::string json) {
  std::lock_guard lock(mu_);
  ++answers_;
  if (!reply_) reply_ = Reply{false, std::move(json)};
  cv_.notify_all();
}

std::shared_ptr<Channel> RecordingCall::channel(std::uint64_t id) { return recording_channel(id); }

std::shared_ptr<RecordingChannel> RecordingCall::recording_channel(std::uint64_t id) {
  std::lock_guard lock(mu_);
  // Indexing creates an empty pointer for a new id. The same id then yields the same channel,
  // whether the test or the command asks first.
  auto& ch = channels_[id];
  if (!ch) ch = std::make_shared<RecordingChannel>();
  return ch;
}

std::optional<Reply> RecordingCall::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return reply_.has_value(); })) return std::nullopt;
  return reply_;
}

std::optional<Reply> RecordingCall::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return reply_.has_value(); })) return std::nullopt;
  // Moving from an optional leaves it engaged, so `answered` stays true and a later answer is
  // still not stored.
  return std::move(reply_);
}

bool RecordingCall::answered() const {
  std::lock_guard lock(mu_);
  return reply_.has_value();
}

int RecordingCall::answer_count() const {
  std::lock_guard lock(mu_);
  return answers_;
}

// The variables are set before the app and database are created, so that lookups of the user
// directories find the temporary ones.
TestEnv::TestEnv(const std::string& ollama_base) {
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config_dir().c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_dir().c_str(), 1);
  app_ = std::make_unique<App>();
  auto pool = db::init_database();
  state_ = std::make_shared<AppState>(OllamaClient::from_uri(ollama_base),
                                      config_dir() / "corvala" / "default.settings.toml", std::move(pool),
                                      default_settings());
  app_->manage(state_);
}

// The app is released before the state. `dir_` is destroyed after this body, so the directory is
// removed last.
TestEnv::~TestEnv() {
  app_.reset();
  state_.reset();
}

Reply TestEnv::call(const std::string& command, Json args) {
  auto c = start(command, std::move(args));
  auto r = c->take();
  // Throws rather than returning an empty reply, so a command that hangs fails the test with its
  // name.
  if (!r) throw std::runtime_error("command " + command + " did not answer in time");
  return std::move(*r);
}

std::shared_ptr<RecordingCall> TestEnv::start(const std::string& command, Json args) {
  auto c = std::make_shared<RecordingCall>();
  dispatch(*app_, command, std::move(args), c);
  return c;
}

void exec(TestEnv& env, const std::string& sql) { env.conn()->execute_batch(sql); }

std::int64_t count(TestEnv& env, const std::string& sql) {
  // Declared before the statement, so the statement is destroyed before the connection is
  // released.
  auto conn = env.conn();
  auto st = conn->prepare(sql);
  EXPECT_TRUE(st.step());
  return st.get_i64(0);
}

std::string text(TestEnv& env, const std::string& sql) {
  auto conn = env.conn();
  auto st = conn->prepare(sql);
  EXPECT_TRUE(st.step());
  // A stored text of "NULL" gives the same result as a null value.
  return st.is_null(0) ? "NULL" : st.get_text(0);
}

// For example, 86400 gives "1970-01-02T00:00:00Z".
std::string utc_text(std::int64_t unix_seconds) {
  const std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

EnvGuard::EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Copied into a string before the change, because setenv may invalidate the pointer from getenv.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// An empty `old_` means the variable was not set, which differs from being set to empty text.
// Nested guards on one name must end in reverse order.
EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace corvala::testing
