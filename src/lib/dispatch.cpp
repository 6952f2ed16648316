/*
 * Looks a command up by name in a fixed table and runs its handler where the table says: on the
 * calling thread, in one of two pools or on a thread of its own. The page's call is wrapped so
 * that one answer at most gets through, and a standard exception from the handler becomes a
 * rejection. `default_settings` bypasses the table and is answered at once. A task owns its
 * arguments and its share of the call but holds the `App` by reference, so the `App` must outlive
 * the tasks.
 */
#include "lib/dispatch.h"

#include <atomic>
#include <cstdio>

#include "app_state/app_state.h"
#include "call/invocation.h"
#include "commands/handlers.h"
#include "errors/error.h"
#include "settings/settings.h"

namespace corvala {

namespace {

using Handler = OJson (*)(Invocation&);
// A command whose result is long enough to be worth writing as JSON text directly.
using TextHandler = std::string (*)(Invocation&);

struct Command {
  std::string_view name;
  // May be null only where `text` is set, as for `get_current_branch`; `run_handler` calls one of
  // the two without a further test.
  Handler handler;
  // When true, the command is rejected as long as the app has no state.
  bool uses_state;
  Runs runs;
  TextHandler text = nullptr;  // used instead of `handler` when set
};

namespace c = commands;

constexpr std::string_view kDefaultSettings = "default_settings";

// The program's commands; `default_settings` is answered by `invoke_handler` itself.
const Command kCommands[] = {
    {"get_settings", c::get_settings, true, Runs::Pool},
    {"set_settings", c::set_settings, true, Runs::Pool},
    {"list_sessions", c::list_sessions, true, Runs::Pool},
    {"get_session", c::get_session, true, Runs::Pool},
    {"create_session", c::create_session, true, Runs::Pool},
    {"rename_session", c::rename_session, true, Runs::Pool},
    {"set_session_model", c::set_session_model, true, Runs::Pool},
    {"delete_session", c::delete_session, true, Runs::Pool},
    {"generate_session_title", c::generate_session_title, true, Runs::Network},
    {"get_session_agents", c::get_session_agents, true, Runs::Pool},
    {"get_session_agent", c::get_session_agent, true, Runs::Pool},
    {"get_global_session_agent", c::get_global_session_agent, true, Runs::Pool},
    {"add_session_agent", c::add_session_agent, true, Runs::Pool},
    {"update_session_agent", c::update_session_agent, true, Runs::Pool},
    {"delete_session_agent", c::delete_session_agent, true, Runs::Pool},
    {"list_all_agents", c::list_all_agents, true, Runs::Pool},
    {"list_all_agent_templates", c::list_all_agent_templates, true, Runs::Pool},
    {"get_agent_template", c::get_agent_template, true, Runs::Pool},
    {"add_agent_template", c::add_agent_template, true, Runs::Pool},
    {"update_agent_template", c::update_agent_template, true, Runs::Pool},
    {"delete_agent_template", c::delete_agent_template, true, Runs::Pool},
    {"get_model_system_prompt", c::get_model_system_prompt, true, Runs::Pool},
    {"set_model_system_prompt", c::set_model_system_prompt, true, Runs::Pool},
    {"get_session_system_prompt", c::get_session_system_prompt, true, Runs::Pool},
    {"set_session_system_prompt", c::set_session_system_prompt, true, Runs::Pool},
    {"submit_user_prompt", c::submit_user_prompt, true, Runs::Thread},
    {"regenerate_response", c::regenerate_response, true, Runs::Thread},
    {"get_current_branch", nullptr, true, Runs::Pool, c::get_current_branch},
    {"switch_branch", nullptr, true, Runs::Pool, c::switch_branch},
    {"get_images_by_chat_id", c::get_images_by_chat_id, true, Runs::Pool},
    {"get_thumbnail_base64", c::get_thumbnail_base64, false, Runs::Pool},
    {"get_compressed_image_base64", c::get_compressed_image_base64, false, Runs::Pool},
    {"save_clipboard_image", c::save_clipboard_image, false, Runs::Pool},
    {"list_local_models", c::list_local_models, true, Runs::Network},
    {"get_model", c::get_model, true, Runs::Network},
    {"list_running_models", c::list_running_models, true, Runs::Network},
    {"pull_model", c::pull_model, true, Runs::Thread},
    {"copy_model", c::copy_model, true, Runs::Network},
    {"delete_model", c::delete_model, true, Runs::Network},
    {"get_default_model", c::get_default_model, true, Runs::Pool},
    {"set_default_model", c::set_default_model, true, Runs::Pool},
    {"search_model", c::search_model, false, Runs::Network},
};

// Resolves or rejects the page's call exactly once.
class OnceCall final : public Call {
 public:
  explicit OnceCall(std::shared_ptr<Call> inner) : inner_(std::move(inner)) {}
  void resolve(std::string json) override {
    // `exchange` sets the flag and returns its old value in one step, so of two threads answering
    // at once only one sees false and goes on. `reject` shares the flag: whichever comes first
    // wins and later answers are dropped.
    if (!done_.exchange(true)) inner_->resolve(std::move(json));
  }
  void reject(std::string json) override {
    if (!done_.exchange(true)) inner_->reject(std::move(json));
  }
  // Not tied to the flag, so a channel can still be looked up after the call has been answered.
  std::shared_ptr<Channel> channel(std::uint64_t id) override { return inner_->channel(id); }

 private:
  std::shared_ptr<Call> inner_;
  std::atomic<bool> done_{false};
};

// Runs inside the task, on whichever thread that has. The state is tested here and not at
// submission, so what counts is whether it exists when the task starts. The general
// `std::exception` clause stays last, since clauses are tried in order.
void run_handler(App& app, const Command& cmd, const Json& args, const std::shared_ptr<Call>& call) {
  try {
    if (cmd.uses_state && !app.state()) {
      call->reject(Json("state not managed for field `state` on command `" + std::string(cmd.name) +
                        "`. You must call `.manage()` before using this command")
                       .dump());
      return;
    }
    Invocation inv(app, cmd.name, args, call);
    // A text handler's result is already JSON and goes out unchanged, while the other kind is
    // dumped first. Both happen before `resolve` is entered, so a throw from either still leaves
    // the call open for a rejection below.
    call->resolve(cmd.text ? cmd.text(inv) : cmd.handler(inv).dump());
  } catch (const ArgError& e) {
    call->reject(Json(e.what()).dump());
  } catch (const Error& e) {
    call->reject(error_to_json(e));
  } catch (const std::exception& e) {
    // A fault of the program itself; the page still gets an answer.
    std::fprintf(stderr, "command %.*s failed: %s\n", static_cast<int>(cmd.name.size()), cmd.name.data(), e.what());
    call->reject(Json(std::string(e.what())).dump());
  }
}

}  // namespace

std::string_view runs_name(Runs runs) {
  switch (runs) {
    case Runs::Main: return "main";
    case Runs::Pool: return "pool";
    case Runs::Network: return "network";
    case Runs::Thread: return "thread";
  }
  // Reached only by a value outside the enum.
  return "pool";
}

const std::vector<CommandInfo>& command_list() {
  // Built once, on first use, and safely so when several threads come first together; the returned
  // reference stays good afterwards. The built-in command and the 42 table entries make up the 43.
  static const std::vector<CommandInfo> list = [] {
    std::vector<CommandInfo> v{{kDefaultSettings, Runs::Main}};
    for (const auto& c : kCommands) v.push_back({c.name, c.runs});
    return v;
  }();
  return list;
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& c : command_list()) v.push_back(c.name);
    return v;
  }();
  return names;
}

// True means that the command was accepted, not that it succeeded: failures arrive through `call`,
// for pool and thread commands possibly after this has returned.
bool invoke_handler(App& app, std::string_view command, Json args, std::shared_ptr<Call> call) {
  if (command == kDefaultSettings) {
    call->resolve(settings_to_json(default_settings()));
    return true;
  }
  // Points into the static table, so the task may use it after this function has returned. The
  // name is also taken from there later, which is why `command` need not outlive the call.
  const Command* found = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == command) {
      found = &c;
      break;
    }
  }
  if (!found) return false;
  auto once = std::make_shared<OnceCall>(std::move(call));
  // The arguments are moved into the task because the caller's copy is gone by the time a pool
  // gets to it.
  auto task = [&app, found, args = std::move(args), once] { run_handler(app, *found, args, once); };
  switch (found->runs) {
    case Runs::Thread: spawn_detached(std::move(task)); break;
    case Runs::Network: app.network_tasks().submit(std::move(task)); break;
    case Runs::Pool: app.tasks().submit(std::move(task)); break;
    case Runs::Main: task(); break;
  }
  return true;
}

void dispatch(App& app, std::string_view command, Json args, std::shared_ptr<Call> call) {
  // A second reference, because `call` is moved away below and an unknown name still has to be
  // rejected. In that case nothing else has answered the call.
  auto keep = call;
  if (!invoke_handler(app, command, std::move(args), std::move(call))) {
    keep->reject(Json(command_not_found(command)).dump());
  }
}

}  // namespace corvala
