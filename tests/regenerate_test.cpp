// Answer regeneration: copies of answers, new answers under prompts, models, rejections, halts.
#include <gtest/gtest.h>

#include "support/chat_fixtures.h"
#include "support/chat_stream_helpers.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

using namespace testing;

const std::string T0 = "2024-05-01T10:00:00Z";
const std::string T1 = "2024-05-01T10:00:01Z";

// Arguments of a regenerate_response call. A null model means that the caller asks for none, and
// the 1 in the channel text is the number under which the tests read the messages back, with
// recording_channel(1).
Json regen_args(std::int64_t session, std::int64_t chat, const Json& model = nullptr) {
  return {{"sessionId", session}, {"chatId", chat}, {"model", model}, {"onStream", "__CHANNEL__:1"}};
}

// Ids of the rows that build stores. They exist only once the rows are inserted, so test cases
// refer to chats through this struct.
struct Tree {
  std::int64_t session, other, sys, user, old_answer, bare_user, root_answer, root_other, foreign;
};

// Stores one chain in the main session, system chat, prompt, answer and a second prompt without a
// reply, plus a single answer in another session. The session, the agent and the old answer each
// carry a different model name, so a test can tell from the name where a model was taken from.
Tree build(TestEnv& env) {
  auto c = env.conn();
  Tree t{};
  t.session = add_session(*c, "current-model");
  t.other = add_session(*c, "m");
  t.sys = add_chat(*c, t.session, {std::nullopt, "system", "rules", 1});
  t.user = add_chat(*c, t.session, {t.sys, "user", "question", 1});
  const auto agent = add_agent(*c, t.session, std::string("A"), "agent-model", std::nullopt, 0);
  t.old_answer =
      add_chat(*c, t.session, {t.user, "assistant", "old text", 1, true, 1, agent, std::string("old-model")});
  // It hangs below the old answer, so it leaves the current branch once another answer takes that
  // one's place.
  t.bare_user = add_chat(*c, t.session, {t.old_answer, "user", "no answer yet", 0});
  t.foreign = add_chat(*c, t.other, {std::nullopt, "assistant", "elsewhere", 1});
  return t;
}

struct RegenCase {
  const char* name;
  // A function and not an id, because the cases are written down before build has run for them.
  std::function<std::int64_t(const Tree&)> chat;
  Json model;
  std::optional<std::string> stored_model;  // of the new answer
  std::string sent_model;
  std::string start_content;  // before the generation fills it
};

// Regenerating an answer and regenerating its prompt must lead to the same place: a new answer
// under t.user, beside the old one. Each case gets its own server and environment, so no rows or
// requests carry over.
TEST(Regenerate, Table) {
  const std::vector<RegenCase> cases = {
      {"answer, no model: copy keeps the old model, server gets the session's",
       [](const Tree& t) { return t.old_answer; }, nullptr, "old-model", "current-model", "old text"},
      {"answer with a model: both are that model", [](const Tree& t) { return t.old_answer; }, "other-model",
       "other-model", "other-model", "old text"},
      {"prompt: a new answer with its child's model", [](const Tree& t) { return t.user; }, nullptr, "old-model",
       "current-model", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeOllama fake;
    fake.on("POST", "/api/chat", Script::ndjson({chunk(T0, "new text"), final_chunk(T1)}));
    TestEnv env(fake.base_url());
    const Tree t = build(env);
    const auto target = tc.chat(t);
    auto call = env.start("regenerate_response", regen_args(t.session, target, tc.model));
    auto r = call->wait();
    ASSERT_TRUE(r && r->ok) << (r ? r->json : "no reply");
    const auto id = r->value()["id"].get<std::int64_t>();
    auto msgs = call->recording_channel(1)->json_messages();
    // The id comes first, then the single text chunk, then the end; the first message must name
    // the same id as the call's reply.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], Json::parse(R"({"type":"responseInfo","id":)" + std::to_string(id) + "}"));
    EXPECT_EQ(msgs[1]["chunk"], "new text");
    EXPECT_EQ(msgs[2]["type"], "done");

    auto c = env.conn();
    // Polled, since the reply by itself is not taken as proof that the finished answer is already
    // stored.
    EXPECT_TRUE(eventually([&] { return read_answer(*c, id)->completed; }));
    auto a = read_answer(*c, id);
    EXPECT_EQ(a->content, "new text");
    EXPECT_EQ(a->model, tc.stored_model);
    EXPECT_EQ(a->parent, t.user);
    EXPECT_EQ(a->role, "assistant");
    EXPECT_EQ(a->agent, read_answer(*c, t.old_answer)->agent);
    // Exactly one of the two versions is current: the new answer takes priority 1 and the old one
    // drops to 0.
    EXPECT_EQ(priority_of(*c, id), 1);
    EXPECT_EQ(priority_of(*c, t.old_answer), 0);

    const auto body = Json::parse(fake.requests("/api/chat").at(0).body);
    // The model sent can differ from the model stored. In the first case the row keeps "old-model"
    // while the request names "current-model", the session's.
    EXPECT_EQ(body["model"], tc.sent_model);
    // The history ends just above the new answer.
    ASSERT_EQ(body["messages"].size(), 2u);
    // The two messages are the system chat and the prompt. The old answer must not be sent, or the
    // model would see the text it is meant to replace.
    EXPECT_EQ(body["messages"][1]["content"], "question");

    auto branch = env.call("get_current_branch", {{"sessionId", t.session}}).value();
    // System chat, prompt and new answer. The second prompt is gone from the branch because its
    // parent, the old answer, is no longer current, though it still appears among the versions.
    ASSERT_EQ(branch.size(), 3u);
    EXPECT_EQ(branch[2]["id"], id);
    EXPECT_EQ(branch[2]["versions"], Json::array({t.old_answer, id}));
  }
}

// Root chats have no parent to group them, so the session's roots count as versions of one
// another. The user root r2 must end at 0 like the regenerated r1, leaving the new answer as the
// only one at 1.
TEST(Regenerate, RootAnswerDemotesEveryRoot) {
  FakeOllama fake;
  fake.on("POST", "/api/chat", Script::ndjson({final_chunk(T1)}));
  TestEnv env(fake.base_url());
  std::int64_t s, r1, r2;
  {
    // The inner block gives the connection up before the command runs.
    auto c = env.conn();
    s = add_session(*c);
    r1 = add_chat(*c, s, {std::nullopt, "assistant", "a", 1});
    r2 = add_chat(*c, s, {std::nullopt, "user", "b", 0});
  }
  auto r = env.call("regenerate_response", regen_args(s, r1));
  ASSERT_TRUE(r.ok) << r.json;
  auto c = env.conn();
  EXPECT_EQ(priority_of(*c, r1), 0);
  EXPECT_EQ(priority_of(*c, r2), 0);
  EXPECT_EQ(priority_of(*c, r.value()["id"].get<std::int64_t>()), 1);
}

// Four ways to name an unusable chat. The server has no script, and the test demands that it gets
// no request, that the number of chats stays the same and that the channel stays silent.
TEST(Regenerate, RejectionsStoreAndSendNothing) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  const Tree t = build(env);
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"system chat", regen_args(t.session, t.sys), "Invalid prompt role"},
      {"chat of another session", regen_args(t.session, t.foreign), "Not exists"},
      {"unknown session", regen_args(t.session + 100, t.user), "Not exists"},
      {"prompt without any answer", regen_args(t.session, t.bare_user), "Not exists"},
  };
  std::int64_t before;
  {
    auto c = env.conn();
    // Counted after build, so the final comparison sees only what the rejected calls might add.
    before = count_rows(*c, "SELECT COUNT(*) FROM chats");
  }
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto call = env.start("regenerate_response", tc.args);
    auto r = call->wait();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error(), tc.error);
    EXPECT_TRUE(call->recording_channel(1)->messages().empty());
  }
  auto c = env.conn();
  EXPECT_EQ(count_rows(*c, "SELECT COUNT(*) FROM chats"), before);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(Regenerate, FailedGenerationsRejectWithTheirReasonACancelWithChatHalted) {
  // Unreachable server: the copy keeps its copied content, unfinished, and the call names why.
  {
    TestEnv env("http://127.0.0.1:9");
    const Tree t = build(env);
    auto call = env.start("regenerate_response", regen_args(t.session, t.old_answer));
    auto r = call->wait();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error(),
              "Failed to connect to the Ollama server at http://127.0.0.1:9/api/chat. Is the Ollama server running?");
    auto msgs = call->recording_channel(1)->json_messages();
    // The new answer is announced before the connection is tried, so its id is known even though
    // the generation fails.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1]["type"], "failure");
    auto c = env.conn();
    auto a = read_answer(*c, msgs[0]["id"].get<std::int64_t>());
    // The copied text is replaced only when new text arrives. Here none did, whereas the cancel
    // case further down ends with "so far".
    EXPECT_EQ(a->content, "old text");
    EXPECT_FALSE(a->completed);
  }
  // A model the server does not know: the server's own words, not "Chat stopped by user".
  {
    FakeOllama fake;
    // The quotes are escaped inside the JSON body; the expected error below is the decoded value
    // of "error".
    fake.on("POST", "/api/chat", Script::whole(404, R"({"error":"model \"nope\" not found, try pulling it first"})"));
    TestEnv env(fake.base_url());
    const Tree t = build(env);
    auto r = env.start("regenerate_response", regen_args(t.session, t.old_answer, "nope"))->wait();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error(), "model \"nope\" not found, try pulling it first");
  }
  // A cancel during the generation.
  {
    FakeOllama fake;
    Script silent;
    // One chunk is written and the response is then held open, so the generation is still running
    // when the cancel event is emitted.
    silent.steps = {Step::write(chunk(T0, "so far") + "\n"), Step::hold()};
    fake.on("POST", "/api/chat", silent);
    TestEnv env(fake.base_url());
    const Tree t = build(env);
    // Stopped by the event of every generation, then by the new answer's own.
    for (const bool own : {false, true}) {
      SCOPED_TRACE(own ? "cancel-gen/<id>" : "cancel-gen");
      auto call = env.start("regenerate_response", regen_args(t.session, t.old_answer));
      // Waits for the id and the first chunk. Cancelling earlier could leave no id to build the
      // event name from and no partial text to check.
      ASSERT_TRUE(call->recording_channel(1)->wait_for(2));
      const auto id = call->recording_channel(1)->json_messages()[0]["id"].get<std::int64_t>();
      const std::string own_event = "cancel-gen/" + std::to_string(id);
      EXPECT_EQ(env.app().events().listener_count(own_event), 1u);
      env.app().events().emit(own ? own_event : "cancel-gen");
      auto r = call->wait(std::chrono::seconds(5));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->error(), "Chat stopped by user");
      EXPECT_EQ(call->recording_channel(1)->json_messages().back()["type"], "canceled");
      // Whichever event ended the generation, the listeners for both must be gone. One left behind
      // would add up over calls and react to a later cancel.
      EXPECT_EQ(env.app().events().listener_count("cancel-gen"), 0u);
      EXPECT_EQ(env.app().events().listener_count(own_event), 0u);
      auto c = env.conn();
      // The text received before the cancel is kept, and the answer stays marked as unfinished.
      EXPECT_TRUE(eventually([&] { return read_answer(*c, id)->content == "so far"; }));
      EXPECT_FALSE(read_answer(*c, id)->completed);
    }
  }
}

}  // namespace
}  // namespace corvala
