// Head-to-head runs: the opening, turns in agent order, the point-of-view rewrite and Stop.
#include <gtest/gtest.h>

#include "chat_gen/ego.h"
#include "support/chat_fixtures.h"
#include "support/chat_stream_helpers.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

using namespace testing;
using std::chrono::seconds;

const std::string T0 = "2024-05-01T10:00:00Z";
const std::string T1 = "2024-05-01T10:00:01Z";

// A complete turn: one piece of text, then the final chunk that marks the answer as done. A run
// goes on to the next agent after it.
Script answer(const std::string& text) { return Script::ndjson({chunk(T0, text), final_chunk(T1)}); }

// A turn that never ends by itself: it sends one piece, then holds the connection open without a
// final chunk. Only a Stop gets a run past it.
Script silent() {
  Script s;
  // A raw write gets no line end added here, and NDJSON needs one to close the record.
  s.steps = {Step::write(chunk(T0, "...") + "\n"), Step::hold()};
  return s;
}

// The channel id 1 is the one the tests later look up with recording_channel(1).
Json h2h_args(std::int64_t session, const std::string& text = "Debate!", const std::string& mode = "h2h") {
  return {{"sessionId", session},        {"parentId", nullptr},         {"prompt", {{"text", text}}},
          {"onStream", "__CHANNEL__:1"}, {"reuseSiblingImages", false}, {"mode", mode}};
}

// role:content of each message sent in one request.
std::vector<std::string> sent(const RecordedRequest& r) {
  std::vector<std::string> out;
  const Json body = Json::parse(r.body);
  for (const auto& m : body["messages"]) {
    out.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
  }
  return out;
}

// Shortens each message to its type plus whichever of the three text fields it has, so
// {"type":"text","chunk":"a1"} becomes "text a1" and a message with none of them is its type
// alone.
std::vector<std::string> described(const std::vector<Json>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) {
    std::string d = m["type"].get<std::string>();
    if (m.contains("text")) d += " " + m["text"].get<std::string>();
    if (m.contains("chunk")) d += " " + m["chunk"].get<std::string>();
    if (m.contains("message")) d += " " + m["message"].get<std::string>();
    out.push_back(d);
  }
  return out;
}

// The third request gets status 500, and that is what ends this run; two good answers alone would
// lead to further turns. The call still succeeds and returns the id of the failed answer.
TEST(H2h, TwoAgentsTakeTurnsEachFromItsOwnPointOfView) {
  FakeOllama fake;
  // Queued answers are used up in order, and the standing one set with on() serves the requests
  // after them.
  fake.enqueue("POST", "/api/chat", answer("a1"));
  fake.enqueue("POST", "/api/chat", answer("b1"));
  fake.on("POST", "/api/chat", Script::whole(500, R"({"error":"out of memory"})"));
  TestEnv env(fake.base_url());
  std::int64_t s, a, b;
  {
    auto c = env.conn();
    s = add_session(*c, "session-model", "normal");  // the call's mode decides, not the stored one
    c->prepare("INSERT INTO session_system_prompts (session_id, content) VALUES (?1, 'Be civil.')").bind(1, s).run();
    // The last argument decides who speaks first, the higher number leading: Ann has 2 and opens
    // although she is added second. This agent has no name, so its model stands in for one in the
    // markers.
    b = add_agent(*c, s, std::nullopt, "bee-model", std::string("You are B."), 1);
    a = add_agent(*c, s, std::string("Ann"), "ann-model", std::string("You are A."), 2);
  }
  auto call = env.start("submit_user_prompt", h2h_args(s));
  auto r = call->wait(seconds(10));
  ASSERT_TRUE(r && r->ok) << (r ? r->json : "no reply");
  const auto result = r->value()["id"].get<std::int64_t>();

  const auto msgs = call->recording_channel(1)->json_messages();
  EXPECT_EQ(described(msgs), (std::vector<std::string>{
                                 "systemPrompt Be civil.", "userPrompt", "systemPrompt Ann: You are A.",
                                 "systemPrompt bee-model: You are B.", "systemPrompt Ann is talking", "responseInfo",
                                 "text a1", "done", "systemPrompt bee-model is talking", "responseInfo", "text b1",
                                 "done", "systemPrompt Ann is talking", "responseInfo", "failure out of memory"}));

  // One chain: every node hangs under the one before it.
  auto branch = env.call("get_current_branch", {{"sessionId", s}}).value();
  std::vector<std::string> contents;
  for (const auto& n : branch) contents.push_back(n["content"].get<std::string>());
  EXPECT_EQ(contents, (std::vector<std::string>{"Be civil.", "Debate!", "You are A.", "You are B.", "Ann is talking",
                                                "a1", "bee-model is talking", "b1", "Ann is talking", ""}));
  EXPECT_EQ(branch.back()["id"], result);
  // Positions in the branch: 0 to 3 are the opening, then markers at 4, 6 and 8 alternate with
  // answers at 5, 7 and 9. The last answer is empty and not completed because its request failed.
  EXPECT_EQ(branch[5]["agentId"], a);
  EXPECT_EQ(branch[7]["agentId"], b);
  EXPECT_TRUE(branch[4]["agentId"].is_null());  // markers belong to no agent
  // The session's model answers for both agents; their own model names do not select one.
  for (int i : {5, 7, 9}) EXPECT_EQ(branch[i]["model"], "session-model");
  EXPECT_TRUE(branch[5]["completed"].get<bool>());
  EXPECT_FALSE(branch[9]["completed"].get<bool>());

  const auto reqs = fake.requests("/api/chat");
  ASSERT_EQ(reqs.size(), 3u);
  // The other agent's system prompt was already stored by now, yet it must not reach Ann.
  EXPECT_EQ(sent(reqs[0]), (std::vector<std::string>{"system:Be civil.", "user:Debate!", "system:You are A.",
                                                     "system:Ann is talking"}));
  // B sees Ann's answer as a message to it, and not Ann's system prompt; the first answer was
  // saved before this turn read the history.
  EXPECT_EQ(sent(reqs[1]),
            (std::vector<std::string>{"system:Be civil.", "user:Debate!", "system:You are B.", "system:Ann is talking",
                                      "user:a1", "system:bee-model is talking"}));
  // The roles are the reverse of the request before: Ann's a1 is now the assistant's and b1 comes
  // from the user. The markers are passed to both agents.
  EXPECT_EQ(sent(reqs[2]), (std::vector<std::string>{
                               "system:Be civil.", "user:Debate!", "system:You are A.", "system:Ann is talking",
                               "assistant:a1", "system:bee-model is talking", "user:b1", "system:Ann is talking"}));
  for (const auto& q : reqs) EXPECT_EQ(Json::parse(q.body)["model"], "session-model");
}

// The 404 ends the first run after one good answer, much as the 500 does in the test above.
TEST(H2h, WithoutAgentsAnswersFollowEachOtherAndOtherModesTakeTheNormalRoad) {
  FakeOllama fake;
  fake.enqueue("POST", "/api/chat", answer("one"));
  fake.on("POST", "/api/chat", Script::whole(404, R"({"error":"gone"})"));
  TestEnv env(fake.base_url());
  std::int64_t s;
  {
    auto c = env.conn();
    s = add_session(*c, "m", "h2h");
  }
  auto r = env.call("submit_user_prompt", h2h_args(s, ""));
  ASSERT_TRUE(r.ok) << r.json;
  auto branch = env.call("get_current_branch", {{"sessionId", s}}).value();
  ASSERT_EQ(branch.size(), 2u);  // no user node for an empty text, no markers
  EXPECT_EQ(branch[0]["content"], "one");
  EXPECT_EQ(branch[1]["parentId"], branch[0]["id"]);
  EXPECT_TRUE(branch[1]["agentId"].is_null());
  EXPECT_EQ(r.value()["id"], branch[1]["id"]);

  // "H2H" is not h2h: one answer, no turns.
  {
    auto c = env.conn();
    add_agent(*c, s, std::string("A"), "x", std::string("p"), 0);
  }
  // Takes the place of the 404 script, under which this answer could not complete.
  fake.on("POST", "/api/chat", answer("plain"));
  // The fake still lists the requests of the first run, so only the difference counts.
  const auto before = fake.requests("/api/chat").size();
  r = env.call("submit_user_prompt", h2h_args(s, "hi", "H2H"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(fake.requests("/api/chat").size(), before + 1);
  auto c = env.conn();
  // The reply may come before the answer is saved, so the stored state is polled.
  EXPECT_TRUE(eventually([&] { return read_answer(*c, r.value()["id"].get<std::int64_t>())->completed; }));
}

TEST(H2h, StopEndsTheRunAtAnyStage) {
  struct Case {
    const char* name;
    int quick_turns;            // turns that finish before the silent one
    std::size_t messages_wait;  // Stop once this many messages arrived
    // An upper bound only, since a Stop can land before the next request goes out.
    std::size_t max_requests;
  };
  // 0: Stop as early as the listener is armed (the opening or the first turn);
  // 1: Stop right after the first turn's "done" (between turns, or in the second);
  // 2: Stop while the third turn's stream is silent.
  const std::vector<Case> cases = {{"opening", 0, 0, 1}, {"between turns", 1, 5, 2}, {"third turn", 2, 12, 3}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeOllama fake;
    for (int i = 0; i < tc.quick_turns; ++i) fake.enqueue("POST", "/api/chat", answer("turn"));
    fake.on("POST", "/api/chat", silent());
    TestEnv env(fake.base_url());
    std::int64_t s;
    {
      auto c = env.conn();
      s = add_session(*c, "m", "h2h");
      add_agent(*c, s, std::string("A"), "x", std::nullopt, 2);
      add_agent(*c, s, std::string("B"), "y", std::nullopt, 1);
    }
    auto call = env.start("submit_user_prompt", h2h_args(s));
    auto ch = call->recording_channel(1);
    // Stop is an event without memory: emitted before the run listens, it would be lost and the
    // silent turn would hold on until the wait below fails.
    ASSERT_TRUE(eventually([&] { return env.app().events().listener_count("cancel-gen") == 1; }));
    if (tc.messages_wait) {
      // The agents have no system prompts, so the first turn ends at message 5: userPrompt,
      // marker, responseInfo, text, done. The second adds four, making 9, and the third's marker,
      // responseInfo and "..." bring it to 12.
      ASSERT_TRUE(ch->wait_for(tc.messages_wait));
    }
    env.app().events().emit("cancel-gen");
    auto r = call->wait(seconds(5));
    ASSERT_TRUE(r) << "the agents kept talking";
    // Being stopped is a normal end of a run, not an error.
    EXPECT_TRUE(r->ok) << r->json;
    EXPECT_LE(fake.requests("/api/chat").size(), tc.max_requests);
    EXPECT_EQ(env.app().events().listener_count("cancel-gen"), 0u);
    // The run's result names an answer that is stored.
    auto c = env.conn();
    const auto id = r->value()["id"].get<std::int64_t>();
    // Must come first, because the polling below uses the answer without checking that it exists.
    ASSERT_TRUE(read_answer(*c, id));
    // Let a canceled answer's save finish before the database goes away.
    eventually(
        [&] {
          auto a = read_answer(*c, id);
          // A finished turn or a halted one with its partial text ends the wait early. An answer
          // stopped before any text came meets neither, so the full 300 ms pass and the result is
          // not checked.
          return a->completed || a->content == "...";
        },
        std::chrono::milliseconds(300));
  }
}

TEST(H2h, AnAnswersOwnStopEndsTheRunAlsoWhenItNamesTheTurnBefore) {
  // The page may still show the turn that has just ended when the user presses Stop.
  for (const bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "the turn before" : "the turn's own answer");
    FakeOllama fake;
    fake.enqueue("POST", "/api/chat", answer("turn"));
    fake.on("POST", "/api/chat", silent());
    TestEnv env(fake.base_url());
    std::int64_t s;
    {
      auto c = env.conn();
      s = add_session(*c, "m", "h2h");
      add_agent(*c, s, std::string("A"), "x", std::nullopt, 2);
      add_agent(*c, s, std::string("B"), "y", std::nullopt, 1);
    }
    auto call = env.start("submit_user_prompt", h2h_args(s));
    auto ch = call->recording_channel(1);
    // userPrompt, A's marker, A's answer, its text, done, B's marker, B's answer, its text.
    ASSERT_TRUE(ch->wait_for(8));
    std::vector<std::int64_t> answers;
    for (const auto& m : ch->json_messages()) {
      // Each responseInfo announces a new answer, so the ids come out in turn order.
      if (m["type"] == "responseInfo") answers.push_back(m["id"].get<std::int64_t>());
    }
    ASSERT_EQ(answers.size(), 2u);
    // Either id must stop the second turn, even though the first answer is already complete and
    // has nothing left to cancel.
    env.app().events().emit("cancel-gen/" + std::to_string(previous ? answers[0] : answers[1]));
    auto r = call->wait(seconds(5));
    ASSERT_TRUE(r) << "the agents kept talking";
    ASSERT_TRUE(r->ok) << r->json;
    EXPECT_EQ(r->value()["id"], answers[1]);
    EXPECT_EQ(ch->json_messages().back()["type"], "canceled");
    EXPECT_EQ(fake.requests("/api/chat").size(), 2u);
    for (const auto id : answers) EXPECT_EQ(env.app().events().listener_count("cancel-gen/" + std::to_string(id)), 0u);
    auto c = env.conn();
    // A Stop that names the finished answer must leave what was saved for it untouched.
    EXPECT_TRUE(read_answer(*c, answers[0])->completed);
    // The partial text may be saved after the reply, so it is awaited before the completed flag is
    // read.
    EXPECT_TRUE(eventually([&] { return read_answer(*c, answers[1])->content == "..."; }));
    EXPECT_FALSE(read_answer(*c, answers[1])->completed);
  }
}

// Seen by agent 7: row 4, the other agent's system prompt, is dropped; row 6 turns from assistant
// to user, and row 7, its own text stored as user, turns to assistant. Rows without an agent and
// the tool row keep their roles.
TEST(EgoPerspective, RewriteTable) {
  auto row = [](std::int64_t id, const char* role, std::optional<std::int64_t> agent) {
    ChatRow r;
    r.id = id;
    r.role = role;
    r.agent_id = agent;
    return r;
  };
  const std::vector<ChatRow> in = {row(1, "system", std::nullopt),
                                   row(2, "user", std::nullopt),
                                   row(3, "system", 7),
                                   row(4, "system", 8),
                                   row(5, "assistant", 7),
                                   row(6, "assistant", 8),
                                   row(7, "user", 7),
                                   row(8, "user", 8),
                                   row(9, "tool", 8)};
  std::vector<std::string> got;
  // The id is kept beside the role so that a dropped or reordered row shows up, not just a changed
  // role.
  for (const auto& r : to_ego_perspective(in, 7)) got.push_back(std::to_string(r.id) + ":" + r.role);
  EXPECT_EQ(got, (std::vector<std::string>{"1:system", "2:user", "3:system", "5:assistant", "6:user", "7:assistant",
                                           "8:user", "9:tool"}));
}

}  // namespace
}  // namespace corvala
