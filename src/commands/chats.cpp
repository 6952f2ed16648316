// The conversation commands: branches of the chat tree, prompt submission and regeneration.
#include "utils/chats.h"

#include <optional>
#include <string>
#include <vector>

#include "app_state/app.h"
#include "app_state/app_state.h"
#include "chat_gen/turn.h"
#include "commands/cancel_gen.h"
#include "commands/handlers.h"
#include "errors/error.h"
#include "models/chat.h"
#include "responses/tree.h"
#include "runtime/event_bus.h"
#include "utils/sessions.h"

namespace corvala::commands {

namespace {

// Arms the one-time "cancel-gen" listener that sets the command's sticky cancel.
EventBus::ListenerId arm_cancel(Invocation& inv, const std::shared_ptr<CancelLatch>& latch) {
  return inv.app().events().listen_once(kCancelGenEvent, [latch](const std::string&) { latch->trigger(); });
}

// The answers' own cancel listeners of one command, all setting its sticky cancel; removed with
// the command. Every answer of a head-to-head run keeps its listener until the run ends, so a Stop
// sent for a turn that has just ended still stops the turns after it.
class AnswerCancels {
 public:
  AnswerCancels(EventBus& bus, std::shared_ptr<CancelLatch> latch) : bus_(bus), latch_(std::move(latch)) {}
  AnswerCancels(const AnswerCancels&) = delete;
  AnswerCancels& operator=(const AnswerCancels&) = delete;
  ~AnswerCancels() {
    for (const auto id : ids_) bus_.unlisten(id);
  }

  void arm(std::int64_t answer_id) {
    ids_.push_back(
        bus_.listen_once(answer_cancel_event(answer_id), [latch = latch_](const std::string&) { latch->trigger(); }));
  }

  // Arms each answer as it is created.
  AnswerCreated hook() {
    return [this](std::int64_t answer_id) { arm(answer_id); };
  }

 private:
  EventBus& bus_;
  std::shared_ptr<CancelLatch> latch_;
  std::vector<EventBus::ListenerId> ids_;
};

}  // namespace

std::string get_current_branch(Invocation& inv) {
  const std::int64_t session_id = inv.integer("sessionId");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  if (!session_exists(*conn, state.profile_id, session_id)) throw Error(Error::Kind::NotExists);
  return current_branch_json(*conn, session_id, std::nullopt);
}

std::string switch_branch(Invocation& inv) {
  const std::int64_t target = inv.integer("targetChatId");
  AppState& state = inv.state();
  auto conn = state.pool->acquire();
  const auto place = locate_chat(*conn, state.profile_id, target);
  if (!place) throw Error(Error::Kind::NotExists);
  select_sibling(*conn, place->chat_id, place->session_id);
  return "[" + opt_json(place->parent_id).dump() + "," +
         current_branch_json(*conn, place->session_id, place->parent_id) + "]";
}

OJson submit_user_prompt(Invocation& inv) {
  const std::int64_t session_id = inv.integer("sessionId");
  const std::optional<std::int64_t> parent_id = inv.opt_integer("parentId");
  IncomingUserPrompt prompt = inv.record("prompt", [](const Json& v) { return IncomingUserPrompt::from_json(v); });
  auto channel = inv.channel("onStream");
  const bool reuse_sibling_images = inv.boolean("reuseSiblingImages");
  const SessionMode mode = inv.record("mode", [](const Json& v) { return session_mode_from_json(v); });
  AppState& state = inv.state();

  // Sticky for the whole command: a Stop at any moment ends every turn still to come.
  auto cancel = std::make_shared<CancelLatch>();
  ListenerGuard guard(inv.app().events(), arm_cancel(inv, cancel));
  AnswerCancels answer_cancels(inv.app().events(), cancel);
  const SubmitRequest req{.session_id = session_id,
                          .parent_id = parent_id,
                          .prompt = std::move(prompt),
                          .reuse_sibling_images = reuse_sibling_images,
                          .on_answer = answer_cancels.hook()};
  const SubmitResult result = mode == SessionMode::H2h ? submit_h2h_prompt(state, req, *channel, cancel)
                                                       : submit_normal_prompt(state, req, *channel, cancel);
  return result.to_json();
}

OJson regenerate_response(Invocation& inv) {
  const std::int64_t session_id = inv.integer("sessionId");
  const std::int64_t chat_id = inv.integer("chatId");
  std::optional<std::string> model = inv.opt_text("model");
  auto channel = inv.channel("onStream");
  AppState& state = inv.state();

  // The answer's own cancel is armed before the page learns its id; "cancel-gen" after the commit.
  auto cancel = std::make_shared<CancelLatch>();
  AnswerCancels answer_cancels(inv.app().events(), cancel);
  std::optional<ListenerGuard> guard;
  const RegenerateRequest req{.session_id = session_id,
                              .chat_id = chat_id,
                              .model = std::move(model),
                              .on_answer = answer_cancels.hook(),
                              .on_committed = [&] { guard.emplace(inv.app().events(), arm_cancel(inv, cancel)); }};
  return regenerate_answer(state, req, *channel, cancel).to_json();
}

}  // namespace corvala::commands
