// Stream consumption through a real submission: the fake server's reply, the channel messages,
// the stored answer and the command's result.
#include <gtest/gtest.h>

#include "errors/error.h"
#include "responses/llm_streams.h"
#include "support/chat_fixtures.h"
#include "support/chat_stream_helpers.h"
#include "support/fake_ollama.h"
#include "support/harness.h"
#include "time/rfc3339.h"

namespace corvala {
namespace {

using namespace testing;
using std::chrono::milliseconds;

const std::string T0 = "2024-05-01T10:00:00.250Z";
const std::string T1 = "2024-05-01T10:00:01.750Z";
const std::string T1_OFFSET = "2024-05-01T12:00:01.750+02:00";  // the same instant as T1
const std::string T2 = "2024-05-01T10:00:02.000Z";
const std::string T3 = "2024-05-01T10:00:03.100Z";
const std::string T4 = "2024-05-01T10:00:04.000Z";

std::int64_t secs(const std::string& at) { return parse_rfc3339(at).unix_seconds; }

Json submit_args(std::int64_t session, const Json& parent = nullptr, const std::string& text = "hi") {
  return {{"sessionId", session}, {"parentId", parent}, {"prompt", {{"text", text}}},
          {"onStream", "__CHANNEL__:1"}, {"reuseSiblingImages", false}, {"mode", "normal"}};
}

struct Expected {
  std::string content;
  bool completed;
  std::optional<std::int64_t> date;  // nothing: the local clock at the end
  std::optional<std::string> thoughts;
  std::optional<std::int64_t> thought_for;
  std::optional<std::vector<std::optional<std::int64_t>>> metrics;
};

struct StreamCase {
  const char* name;
  Script reply;
  std::vector<std::string> events;  // after "responseInfo"
  Expected row;
};

const std::string kDoneAll =
    R"({"type":"done","totalDuration":5000,"loadDuration":100,"promptEvalCount":7,"promptEvalDuration":200,"evalCount":9,"evalDuration":300})";
const std::string kDoneNone =
    R"({"type":"done","totalDuration":null,"loadDuration":null,"promptEvalCount":null,"promptEvalDuration":null,"evalCount":null,"evalDuration":null})";
const std::vector<std::optional<std::int64_t>> kAll = {5000, 100, 7, 200, 9, 300};
const std::string kCutText = Error(OllamaError::client_creation("", "x")).message();

std::vector<StreamCase> stream_cases() {
  Script two_in_one;
  two_in_one.steps = {Step::write(chunk(T0, "a") + "\n" + chunk(T1, "b") + "\n"), Step::write(final_chunk(T2) + "\n")};
  Script cut;
  cut.steps = {Step::write(chunk(T0, "par") + "\n"), Step::wait(milliseconds(20)), Step::disconnect()};
  Json huge = all_figures();
  huge["eval_duration"] = std::numeric_limits<std::uint64_t>::max();
  return {
      {"think then answer",
       Script::ndjson({chunk(T0, "", "Let me"), chunk(T0, "", " see "), chunk(T1_OFFSET, "Hi"), chunk(T2, "!"),
                       final_chunk(T3, all_figures())}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"Let me"})", R"({"type":"text","chunk":" see "})",
        R"({"type":"thoughtEnd","thoughtFor":1500})", R"({"type":"text","chunk":"Hi"})",
        R"({"type":"text","chunk":"!"})", kDoneAll},
       {"Hi!", true, secs(T3), "Let me see", 1500, kAll}},
      {"answer only, empty pieces included, no figures",
       Script::ndjson({chunk(T0, "a"), chunk(T1, ""), chunk(T2, "b"), final_chunk(T3)}),
       {R"({"type":"text","chunk":"a"})", R"({"type":"text","chunk":""})", R"({"type":"text","chunk":"b"})",
        kDoneNone},
       {"ab", true, secs(T3), std::nullopt, std::nullopt, std::nullopt}},
      {"final chunk only", Script::ndjson({final_chunk(T1, all_figures())}), {kDoneAll}, {"", true, secs(T1), {}, {}, kAll}},
      {"still thinking at the final chunk",
       Script::ndjson({chunk(T0, "", "hmm"), final_chunk(T1)}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"hmm"})", kDoneNone},
       {"", true, secs(T1), "hmm", std::nullopt, std::nullopt}},
      {"white-space thinking stores no thoughts",
       Script::ndjson({chunk(T0, "", " \n "), chunk(T1, "ok"), final_chunk(T2)}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":" \n "})",
        R"({"type":"thoughtEnd","thoughtFor":1500})", R"({"type":"text","chunk":"ok"})", kDoneNone},
       {"ok", true, secs(T2), std::nullopt, std::nullopt, std::nullopt}},
      {"a chunk with thinking and text keeps the thinking only",
       Script::ndjson({chunk(T0, "ignored", "think"), chunk(T1, "x"), final_chunk(T2)}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"think"})",
        R"({"type":"thoughtEnd","thoughtFor":1500})", R"({"type":"text","chunk":"x"})", kDoneNone},
       {"x", true, secs(T2), "think", 1500, std::nullopt}},
      {"two thinking phases: thoughts joined, the last phase timed",
       Script::ndjson({chunk(T0, "", "a"), chunk(T1, "x"), chunk(T2, "", "b"), chunk(T3, "y"), final_chunk(T4)}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"a"})", R"({"type":"thoughtEnd","thoughtFor":1500})",
        R"({"type":"text","chunk":"x"})", R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"b"})",
        R"({"type":"thoughtEnd","thoughtFor":1100})", R"({"type":"text","chunk":"y"})", kDoneNone},
       {"xy", true, secs(T4), "ab", 1100, std::nullopt}},
      {"huge counter stored as NULL, sent exactly",
       Script::ndjson({final_chunk(T1, huge)}),
       {R"({"type":"done","totalDuration":5000,"loadDuration":100,"promptEvalCount":7,"promptEvalDuration":200,"evalCount":9,"evalDuration":18446744073709551615})"},
       {"", true, secs(T1), {}, {}, std::vector<std::optional<std::int64_t>>{5000, 100, 7, 200, 9, std::nullopt}}},
      {"error object: failure with the server's text, saved unfinished",
       Script::whole(404, R"({"error":"model \"nope\" not found, try pulling it first"})"),
       {R"({"type":"failure","message":"model \"nope\" not found, try pulling it first"})"},
       {"", false, std::nullopt, {}, {}, std::nullopt}},
      {"cut connection: failure, the text so far saved unfinished",
       cut,
       {R"({"type":"text","chunk":"par"})", R"({"type":"failure","message":")" + kCutText + "\"}"},
       {"par", false, std::nullopt, {}, {}, std::nullopt}},
      {"two objects in one write are both read",
       two_in_one,
       {R"({"type":"text","chunk":"a"})", R"({"type":"text","chunk":"b"})", kDoneNone},
       {"ab", true, secs(T2), {}, {}, std::nullopt}},
      {"body ends without a final chunk: kept as it came",
       Script::ndjson({chunk(T0, "half")}),
       {R"({"type":"text","chunk":"half"})"},
       {"half", true, secs(T0), {}, {}, std::nullopt}},
  };
}

TEST(StreamConsumption, ScenarioTable) {
  for (auto& tc : stream_cases()) {
    SCOPED_TRACE(tc.name);
    FakeOllama fake;
    fake.on("POST", "/api/chat", tc.reply);
    TestEnv env(fake.base_url());
    std::int64_t session;
    {
      auto c = env.conn();
      session = add_session(*c, "m1");
    }
    const auto started = utc_now().unix_seconds;
    auto call = env.start("submit_user_prompt", submit_args(session));
    auto reply = call->wait();
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
    const auto answer = reply->value()["id"].get<std::int64_t>();

    auto msgs = call->recording_channel(1)->messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(Json::parse(msgs[0])["type"], "userPrompt");
    EXPECT_EQ(msgs[1], R"({"type":"responseInfo","id":)" + std::to_string(answer) + "}");
    std::vector<std::string> rest(msgs.begin() + 2, msgs.end());
    EXPECT_EQ(rest, tc.events);

    auto c = env.conn();
    const auto& want = tc.row;
    eventually([&] {
      auto a = read_answer(*c, answer);
      return a && a->content == want.content && a->completed == want.completed &&
             a->has_metrics == want.metrics.has_value() && a->thoughts == want.thoughts &&
             (want.completed || a->date_created >= started);
    });
    auto a = read_answer(*c, answer);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->content, want.content);
    EXPECT_EQ(a->completed, want.completed);
    if (want.date) {
      EXPECT_EQ(a->date_created, *want.date);
    } else {
      EXPECT_GE(a->date_created, started);
    }
    EXPECT_EQ(a->thoughts, want.thoughts);
    EXPECT_EQ(a->thought_for, want.thought_for);
    EXPECT_EQ(a->has_metrics, want.metrics.has_value());
    if (want.metrics && a->has_metrics) {
      EXPECT_EQ(a->metrics, *want.metrics);
    }
    EXPECT_EQ(a->model, std::optional<std::string>("m1"));
  }
}

TEST(StreamConsumption, RequestCarriesTheCompletedHistoryAndNullKeys) {
  FakeOllama fake;
  fake.on("POST", "/api/chat", Script::ndjson({chunk(T0, "fine"), final_chunk(T1)}));
  TestEnv env(fake.base_url());
  std::int64_t session, u1, a1;
  {
    auto c = env.conn();
    session = add_session(*c, "m1");
    u1 = add_chat(*c, session, {std::nullopt, "user", "first", 1});
    a1 = add_chat(*c, session, {u1, "assistant", "answer one", 1});
    c->prepare("INSERT INTO cot_thoughts (chat_id, content) VALUES (?1, 'pondered')").bind(1, a1).run();
  }
  auto r = env.call("submit_user_prompt", submit_args(session, a1, "second"));
  ASSERT_TRUE(r.ok) << r.json;
  const auto answer = r.value()["id"].get<std::int64_t>();
  EXPECT_TRUE(eventually([&] {
    auto c = env.conn();
    return read_answer(*c, answer)->completed;
  }));
  auto reqs = fake.requests("/api/chat");
  ASSERT_EQ(reqs.size(), 1u);
  const OJson body = OJson::parse(reqs[0].body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "format", "options", "stream", "keep_alive", "tools", "think"}));
  EXPECT_EQ(body["model"], "m1");
  EXPECT_TRUE(body["stream"].is_null());
  EXPECT_EQ(body["messages"],
            OJson::parse(R"([{"role":"user","content":"first","images":null,"tool_calls":null,"thinking":null},
                             {"role":"assistant","content":"answer one","images":null,"tool_calls":null,"thinking":"pondered"},
                             {"role":"user","content":"second","images":null,"tool_calls":null,"thinking":null}])"));
}

TEST(StreamConsumption, ServerDownReportsAFailureAndALineOnStandardError) {
  TestEnv env("http://127.0.0.1:9");
  std::int64_t session;
  {
    auto c = env.conn();
    session = add_session(*c, "m1");
  }
  ::testing::internal::CaptureStderr();
  auto call = env.start("submit_user_prompt", submit_args(session));
  auto reply = call->wait();
  ASSERT_TRUE(reply && reply->ok);
  const auto answer = reply->value()["id"].get<std::int64_t>();
  // The task prints its line after the relay has ended.
  std::this_thread::sleep_for(milliseconds(200));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "\t[Stream] Failed to connect to the Ollama server at http://127.0.0.1:9/api/chat. Is the Ollama server running?\n");
  auto msgs = call->recording_channel(1)->json_messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[2]["type"], "failure");
  auto c = env.conn();
  auto a = read_answer(*c, answer);
  EXPECT_EQ(a->content, "");
  EXPECT_FALSE(a->completed);
}

TEST(SaveResponse, UpsertReplacesFiguresAndNeverWritesAnotherSessionsRow) {
  TestEnv env;
  std::int64_t s1, s2, row;
  {
    auto c = env.conn();
    s1 = add_session(*c);
    s2 = add_session(*c);
    row = add_chat(*c, s1, {std::nullopt, "assistant", "", 1, false});
    c->prepare("INSERT INTO chat_metrics (chat_id, total_duration_nano, eval_count) VALUES (?1, 1, 2)").bind(1, row).run();
  }
  PartialResponse p;
  p.content = "done";
  p.metrics = ChatMetrics{std::nullopt, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  p.completion = std::make_pair(std::int64_t{1700000000}, true);
  save_response(*env.state().pool, row, s1, p);
  {
    auto c = env.conn();
    auto a = read_answer(*c, row);
    EXPECT_EQ(a->content, "done");
    EXPECT_EQ(a->metrics, (std::vector<std::optional<std::int64_t>>{std::nullopt, 5, std::nullopt, std::nullopt,
                                                                     std::nullopt, std::nullopt}));
  }
  // The id now names a row of another session (its own was deleted and the id reused).
  std::int64_t reused;
  {
    auto c = env.conn();
    c->prepare("DELETE FROM chats WHERE id = ?1").bind(1, row).run();
    reused = add_chat(*c, s2, {std::nullopt, "user", "someone else's", 1});
  }
  ASSERT_EQ(reused, row);
  PartialResponse late;
  late.content = "late answer";
  late.thoughts = "late thoughts";
  try {
    save_response(*env.state().pool, row, s1, late);
    ADD_FAILURE() << "saved into another session's row";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::NotExists);
  }
  auto c = env.conn();
  auto a = read_answer(*c, row);
  EXPECT_EQ(a->content, "someone else's");
  EXPECT_FALSE(a->thoughts);
}

}  // namespace
}  // namespace corvala
