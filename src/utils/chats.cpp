#include "utils/chats.h"

#include "app_state/app_state.h"
#include "chat_gen/utils.h"
#include "errors/error.h"
#include "image/store.h"
#include "models/agent.h"
#include "models/chat.h"
#include "time/rfc3339.h"
#include "utils/sessions.h"
#include "utils/system_prompt.h"

namespace corvala {

namespace {

constexpr const char* kPromptName = "struct IncomingUserPrompt";

std::optional<std::vector<std::string>> read_image_paths(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) throw JsonError(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_string(e));
  return out;
}

std::optional<bool> read_opt_flag(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_bool(v);
}

// The parent must be a node of this session.
void check_parent(db::Connection& conn, std::int64_t session_id, std::optional<std::int64_t> parent) {
  if (parent && !chat_in_session(conn, *parent, session_id)) throw Error(Error::Kind::NotExists);
}

std::string display_name(const SessionAgent& a) { return a.name ? *a.name : a.model; }

}  // namespace

IncomingUserPrompt IncomingUserPrompt::from_json(const Json& v) {
  IncomingUserPrompt p;
  if (v.is_object()) {
    p.text = read_string(require_field(v, "text"));
    if (auto it = v.find("imagePaths"); it != v.end()) p.image_paths = read_image_paths(*it);
    if (auto it = v.find("useSystemPrompt"); it != v.end()) p.use_system_prompt = read_opt_flag(*it);
    return p;
  }
  if (v.is_array()) {
    const std::string expected = std::string(kPromptName) + " with 3 elements";
    if (v.size() < 3) throw JsonError("invalid length " + std::to_string(v.size()) + ", expected " + expected);
    if (v.size() > 3)
      throw JsonError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    p.text = read_string(v[0]);
    p.image_paths = read_image_paths(v[1]);
    p.use_system_prompt = read_opt_flag(v[2]);
    return p;
  }
  throw JsonError(invalid_type(v, kPromptName));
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

  std::int64_t answer = 0;
  {
    auto conn = state.pool->acquire();
    ImageBatch images;
    db::Transaction tx(*conn);
    check_parent(*conn, session->id, req.parent_id);
    std::optional<std::int64_t> parent = req.parent_id;
    if (req.prompt.use_system_prompt.value_or(false)) {
      if (auto sp = load_model_system_prompt(*conn, state.profile_id, session->current_model)) {
        parent = insert_system_prompt(*conn, session->id, parent, std::nullopt, *sp, true, std::nullopt, channel);
      }
    }
    const bool has_images = req.prompt.image_paths && !req.prompt.image_paths->empty();
    if (!req.prompt.text.empty() || has_images) {
      parent = insert_user_prompt(*conn, session->id, parent, req.prompt.text, req.prompt.image_paths,
                                  req.reuse_sibling_images, channel, images);
    }
    answer = insert_response(*conn, session->id, parent, std::nullopt, session->current_model, channel, req.on_answer);
    tx.commit();
    images.committed();
  }

  GenerationInputs in{std::nullopt,      state.ollama_client, session->current_model, state.pool, answer,
                      std::move(cancel), session->id};
  stream_generation(std::move(in), channel);
  return SubmitResult{answer};
}

SubmitResult submit_h2h_prompt(AppState& state, const SubmitRequest& req, Channel& channel,
                               std::shared_ptr<const CancelLatch> cancel) {
  const auto session = load_session(*state.pool, state.profile_id, req.session_id);
  if (!session) throw Error(Error::Kind::NotExists);
  // Read once: agents changed while the turns run are not seen by this call.
  const auto agents = load_agents(*state.pool, AgentScope::by_session(session->id));

  std::optional<std::int64_t> parent = req.parent_id;
  {
    auto conn = state.pool->acquire();
    ImageBatch images;
    db::Transaction tx(*conn);
    check_parent(*conn, session->id, req.parent_id);
    if (auto sp = load_session_system_prompt(*conn, session->id)) {
      parent = insert_system_prompt(*conn, session->id, parent, std::nullopt, *sp, true, std::nullopt, channel);
    }
    const bool has_images = req.prompt.image_paths && !req.prompt.image_paths->empty();
    if (!req.prompt.text.empty() || has_images) {
      parent = insert_user_prompt(*conn, session->id, parent, req.prompt.text, req.prompt.image_paths,
                                  req.reuse_sibling_images, channel, images);
    }
    for (const auto& a : agents) {
      if (!a.system_prompt) continue;
      parent = insert_system_prompt(*conn, session->id, parent, a.id, *a.system_prompt, true, display_name(a), channel);
    }
    tx.commit();
    images.committed();
  }

  std::size_t turn = 0;
  std::optional<std::int64_t> last_answer;
  for (;;) {
    // A Stop that landed between two turns ends the run before the next one starts.
    if (last_answer && cancel && cancel->is_set()) return SubmitResult{*last_answer};

    const SessionAgent* speaker = agents.empty() ? nullptr : &agents[turn];
    const std::string model = session->current_model;
    std::int64_t answer = 0;
    {
      auto conn = state.pool->acquire();
      db::Transaction tx(*conn);
      if (speaker) {
        parent = insert_system_prompt(*conn, session->id, parent, std::nullopt, display_name(*speaker) + " is talking",
                                      true, std::nullopt, channel);
      }
      answer =
          insert_response(*conn, session->id, parent, speaker ? std::optional<std::int64_t>(speaker->id) : std::nullopt,
                          model, channel, req.on_answer);
      tx.commit();
    }
    parent = answer;
    last_answer = answer;

    GenerationInputs in{speaker ? std::optional<std::int64_t>(speaker->id) : std::nullopt,
                        state.ollama_client,
                        model,
                        state.pool,
                        answer,
                        cancel,
                        session->id};
    // The next turn reads the history, so it waits until this answer is saved.
    if (!stream_generation(std::move(in), channel, /*wait_for_save=*/true).done) {
      return SubmitResult{answer};
    }
    if (!agents.empty()) turn = (turn + 1) % agents.size();
  }
}

}  // namespace corvala
