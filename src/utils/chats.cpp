#include "utils/chats.h"

#include "app_state/app_state.h"
#include "chat_gen/turn.h"
#include "errors/error.h"
#include "json/record.h"
#include "models/agent.h"
#include "models/chat.h"
#include "time/rfc3339.h"
#include "utils/sessions.h"
#include "utils/system_prompt.h"

namespace corvala {

namespace {

std::optional<std::vector<std::string>> read_image_paths(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) throw JsonError::invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_string(e));
  return out;
}

// The key `text` and the array's length are checked before any value is read.
constexpr RecordRules kPromptRules{.checks_first = true};

const RecordField<IncomingUserPrompt> kPromptFields[] = {
    {"text", [](IncomingUserPrompt& p, const Json& v, const RecordRules&) { p.text = read_string(v); }, true},
    {"imagePaths",
     [](IncomingUserPrompt& p, const Json& v, const RecordRules&) { p.image_paths = read_image_paths(v); }},
    {"useSystemPrompt", [](IncomingUserPrompt& p, const Json& v,
                           const RecordRules&) { p.use_system_prompt = read_nullable(v, read_bool); }},
};

// The parent must be a node of this session.
void check_parent(db::Connection& conn, std::int64_t session_id, std::optional<std::int64_t> parent) {
  if (parent && !chat_in_session(conn, *parent, session_id)) throw Error(Error::Kind::NotExists);
}

std::string display_name(const SessionAgent& a) { return a.name ? *a.name : a.model; }

// A user node is written when the prompt has text (white space counts) or images.
bool has_prompt(const IncomingUserPrompt& p) { return !p.text.empty() || (p.image_paths && !p.image_paths->empty()); }

void write_user_prompt(TurnWriter& turn, const SubmitRequest& req) {
  turn.user_prompt({.text = req.prompt.text,
                    .image_paths = req.prompt.image_paths,
                    .reuse_sibling_images = req.reuse_sibling_images});
}

}  // namespace

IncomingUserPrompt IncomingUserPrompt::from_json(const Json& v) {
  return read_record(v, "struct IncomingUserPrompt", kPromptFields, kPromptRules);
}

OJson SubmitResult::to_json() const {
  OJson o = OJson::object();
  o["id"] = id;
  o["dateCreated"] = format_rfc3339(utc_now());
  return o;
}

SubmitResult submit_normal_prompt(AppState& state, const SubmitRequest& req, Channel& channel,
                                  std::shared_ptr<const CancelLatch> cancel) {
  const auto session = load_session(*state.pool, state.profile_id, req.session_id);
  if (!session) throw Error(Error::Kind::NotExists);

  TurnWriter turn(state.pool, session->id, req.parent_id, channel, req.on_answer);
  turn.begin();
  check_parent(turn.connection(), session->id, req.parent_id);
  if (req.prompt.use_system_prompt.value_or(false)) {
    if (auto sp = load_model_system_prompt(turn.connection(), state.profile_id, session->current_model)) {
      turn.system_prompt({.content = *sp});
    }
  }
  if (has_prompt(req.prompt)) write_user_prompt(turn, req);
  const std::int64_t answer = turn.answer({.model = session->current_model});
  turn.commit();

  turn.generate({.client = state.ollama_client, .model = session->current_model, .cancel = std::move(cancel)});
  return SubmitResult{answer};
}

SubmitResult submit_h2h_prompt(AppState& state, const SubmitRequest& req, Channel& channel,
                               std::shared_ptr<const CancelLatch> cancel) {
  const auto session = load_session(*state.pool, state.profile_id, req.session_id);
  if (!session) throw Error(Error::Kind::NotExists);
  // Read once: agents changed while the turns run are not seen by this call.
  const auto agents = load_agents(*state.pool, AgentScope::by_session(session->id));

  // The opening: the session's system prompt, the user's prompt and the agents' system prompts.
  TurnWriter turn(state.pool, session->id, req.parent_id, channel, req.on_answer);
  turn.begin();
  check_parent(turn.connection(), session->id, req.parent_id);
  if (auto sp = load_session_system_prompt(turn.connection(), session->id)) turn.system_prompt({.content = *sp});
  if (has_prompt(req.prompt)) write_user_prompt(turn, req);
  for (const auto& a : agents) {
    if (a.system_prompt) turn.system_prompt({.content = *a.system_prompt, .agent = a.id, .name = display_name(a)});
  }
  turn.commit();

  // The turns, each under the answer before it.
  std::size_t index = 0;
  std::optional<std::int64_t> last_answer;
  for (;;) {
    // A Stop that landed between two turns ends the run before the next one starts.
    if (last_answer && cancel && cancel->is_set()) return SubmitResult{*last_answer};

    const SessionAgent* speaker = agents.empty() ? nullptr : &agents[index];
    const std::optional<std::int64_t> speaker_id = speaker ? std::optional<std::int64_t>(speaker->id) : std::nullopt;
    const std::string model = session->current_model;
    turn.begin();
    if (speaker) turn.system_prompt({.content = display_name(*speaker) + " is talking"});
    const std::int64_t answer = turn.answer({.model = model, .agent = speaker_id});
    turn.commit();
    last_answer = answer;

    // The next turn reads the history, so it waits until this answer is saved.
    const GenerationResult generated = turn.generate({.client = state.ollama_client,
                                                      .model = model,
                                                      .speaking_agent = speaker_id,
                                                      .cancel = cancel,
                                                      .wait_for_save = true});
    if (!generated.done) return SubmitResult{answer};
    if (!agents.empty()) index = (index + 1) % agents.size();
  }
}

SubmitResult regenerate_answer(AppState& state, const RegenerateRequest& req, Channel& channel,
                               std::shared_ptr<const CancelLatch> cancel) {
  const auto session = load_session(*state.pool, state.profile_id, req.session_id);
  if (!session) throw Error(Error::Kind::NotExists);
  std::optional<std::string> role;
  {
    auto conn = state.pool->acquire();
    role = load_chat_role(*conn, req.chat_id, session->id);
  }
  if (!role) throw Error(Error::Kind::NotExists);

  // Under a prompt the new answer hangs below it; a copy takes the copied answer's place.
  TurnWriter turn(state.pool, session->id, req.chat_id, channel, req.on_answer);
  turn.begin();
  std::int64_t answer = 0;
  const auto parsed = chat_role_from_text(*role);
  if (parsed == ChatRole::Assistant) {
    answer = turn.copied_answer({.chat_id = req.chat_id, .model = req.model});
  } else if (parsed == ChatRole::User) {
    const auto child = first_child_author(turn.connection(), req.chat_id, session->id);
    if (!child) throw Error(Error::Kind::NotExists);
    answer = turn.answer({.model = child->model, .agent = child->agent_id});
  } else {
    throw Error(Error::Kind::InvalidRole);
  }
  turn.commit();
  if (req.on_committed) req.on_committed();

  const GenerationResult generated = turn.generate({.client = state.ollama_client,
                                                    .model = req.model.value_or(session->current_model),
                                                    .cancel = std::move(cancel)});
  // A failure names its reason (the server's error, say, for a model it does not know); a
  // cancel is the user's own stop.
  if (generated.failure) throw Error::message(*generated.failure);
  if (!generated.done) throw Error(Error::Kind::ChatHalted);
  return SubmitResult{answer};
}

}  // namespace corvala
