// Stream consumption through a real submission: the fake server's reply, the channel messages,
// the stored answer and the command's result.
#include <gtest/gtest.h>

#include "db/connection.h"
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

// The gaps matter more than the dates: T0 to T1 is 1500 ms and T2 to T3 is 1100 ms, the two
// thoughtFor values that the scenarios expect. Moving one of these times means changing those
// events and rows too.
const std::string T0 = "2024-05-01T10:00:00.250Z";
const std::string T1 = "2024-05-01T10:00:01.750Z";
// Stands in for T1 at the end of a thinking phase: with the offset applied the phase lasts 1500
// ms, with the offset ignored it would come out two hours longer, as 7201500.
const std::string T1_OFFSET = "2024-05-01T12:00:01.750+02:00";  // the same instant as T1
const std::string T2 = "2024-05-01T10:00:02.000Z";
const std::string T3 = "2024-05-01T10:00:03.100Z";
const std::string T4 = "2024-05-01T10:00:04.000Z";

// Turns a chunk's time into the unit of the stored date, so a row can be compared with the
// created_at of its final chunk.
std::int64_t secs(const std::string& at) { return parse_rfc3339(at).unix_seconds; }

// The 1 at the end of onStream is the number the tests hand to recording_channel to read what the
// command sent. With a null parent the prompt hangs under no earlier message.
Json submit_args(std::int64_t session, const Json& parent = nullptr, const std::string& text = "hi") {
  return {{"sessionId", session},        {"parentId", parent},          {"prompt", {{"text", text}}},
          {"onStream", "__CHANNEL__:1"}, {"reuseSiblingImages", false}, {"mode", "normal"}};
}

// What read_answer must find in the stored row once the stream is over. An empty optional is a
// demand too: the column, or the whole metrics row, must then be absent.
struct Expected {
  std::string content;
  bool completed;
  std::optional<std::int64_t> date;  // nothing: the local clock at the end
  // Stored trimmed, while the events carry the pieces untouched: "Let me" and " see " are relayed
  // as they are but stored as "Let me see". Thinking that is only white space is stored as
  // nothing.
  std::optional<std::string> thoughts;
  // Milliseconds by the chunks' own created_at, from the first thinking chunk of a phase to the
  // chunk that brings text. With two phases the last one counts: T2 to T3 gives 1100. Nothing if
  // the final chunk finds the phase still open, or if no thoughts are stored.
  std::optional<std::int64_t> thought_for;
  // The outer optional says whether a metrics row exists at all, the inner ones whether a single
  // column is NULL. The order is that of the keys in the "done" message.
  std::optional<std::vector<std::optional<std::int64_t>>> metrics;
};

// One run of the table: what the server replies, what the channel must then carry, in order and
// with nothing extra, and what the row must hold.
struct StreamCase {
  const char* name;
  Script reply;
  std::vector<std::string> events;  // after "responseInfo"
  Expected row;
};

// Compared as text in the scenario table, so the order of the keys and the absence of spaces are
// part of the expectation. The numbers are those of all_figures().
const std::string kDoneAll =
    R"({"type":"done","totalDuration":5000,"loadDuration":100,"promptEvalCount":7,"promptEvalDuration":200,"evalCount":9,"evalDuration":300})";
const std::string kDoneNone =
    R"({"type":"done","totalDuration":null,"loadDuration":null,"promptEvalCount":null,"promptEvalDuration":null,"evalCount":null,"evalDuration":null})";
// The six numbers of kDoneAll in the same order, as the row must give them back.
const std::vector<std::optional<std::int64_t>> kAll = {5000, 100, 7, 200, 9, 300};
// In expected messages: the fake server's base URL, and "*" that matches any text.
const std::string kBase = "@BASE@";

// The search resumes where the replacement was put in, not behind it, so `base` must not contain
// the placeholder itself or the loop would not end.
std::string replace_base(std::string s, const std::string& base) {
  for (auto pos = s.find(kBase); pos != std::string::npos; pos = s.find(kBase, pos)) s.replace(pos, kBase.size(), base);
  return s;
}

// Matches the pieces between stars from left to right, each at its first place after the one
// before. For "a*b*c" and "aXbYc": "a" must open the text, "b" is found at 2, and the tail "c"
// must close it.
bool message_matches(const std::string& got, const std::string& want) {
  std::size_t at = 0, from = 0;
  for (std::size_t star; (star = want.find('*', from)) != std::string::npos; from = star + 1) {
    const std::string piece = want.substr(from, star - from);
    // The first piece is tied to the start of the text: rfind with position 0 looks at index 0
    // alone. Later pieces may stand anywhere from `at` on.
    const std::size_t found = from == 0 ? (got.rfind(piece, 0) == 0 ? 0 : std::string::npos) : got.find(piece, at);
    if (found == std::string::npos) return false;
    // Moving past the piece keeps two pieces from matching the same characters.
    at = found + piece.size();
  }
  const std::string tail = want.substr(from);
  // `from` is still 0 only if there was no star, and then the whole text must be equal.
  if (from == 0) return got == want;
  // The length test comes first for two reasons: the tail may not reuse matched text, and the
  // subtraction after it may not wrap. For "ab*b" and "ab", `at` is 2 and the tail needs one more
  // character, so there is no match.
  return got.size() >= at + tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
}

// A new session with the model "m1".
std::int64_t session_of(TestEnv& env) {
  auto c = env.conn();
  return add_session(*c, "m1");
}

// A reply line whose message carries tool calls nested `depth` arrays deep.
std::string deep_line(std::size_t depth) {
  // The brackets are balanced, so the line is well-formed JSON at any depth: 2 gives
  // "tool_calls":[[]]. When it is refused, the depth alone is the reason.
  return R"({"model":"m1","created_at":")" + T1 + R"(","message":{"role":"assistant","content":"x","tool_calls":)" +
         std::string(depth, '[') + std::string(depth, ']') + R"(},"done":false})";
}

// Builds the table for ScenarioTable. Replies that need pauses, cuts, damaged bytes or several
// lines in one write are put together step by step first; the plain ones are written in the table
// itself.
std::vector<StreamCase> stream_cases() {
  Script two_in_one;
  // Two lines reach the client in one write, so a reader that took each network read for one
  // object would fail here.
  two_in_one.steps = {Step::write(chunk(T0, "a") + "\n" + chunk(T1, "b") + "\n"), Step::write(final_chunk(T2) + "\n")};
  Script cut;
  // The pause gives the first piece time to arrive by itself before the connection drops; the case
  // expects it to be both relayed and stored.
  cut.steps = {Step::write(chunk(T0, "par") + "\n"), Step::wait(milliseconds(20)), Step::disconnect()};
  Script bad_byte;
  std::string bad = chunk(T1, "b?d");
  // 0xFF occurs nowhere in UTF-8. Putting it into the finished line leaves the JSON around it
  // intact, so the encoding is the only fault.
  bad[bad.find("b?d") + 1] = '\xff';
  bad_byte.steps = {Step::write(chunk(T0, "ok") + "\n"), Step::write(bad + "\n"), Step::write(final_chunk(T2) + "\n")};
  Script deep;
  // A valid final chunk follows the bad line on purpose: the answer must still end as a failure
  // and stay unfinished, not be completed by what comes later.
  deep.steps = {Step::write(chunk(T0, "ok") + "\n"), Step::write(deep_line(100'000) + "\n"),
                Step::write(final_chunk(T2) + "\n")};
  Json huge = all_figures();
  // 18446744073709551615 does not fit a signed 64-bit column, whose largest value is
  // 9223372036854775807. The case expects NULL in the row but the exact number in the "done"
  // message.
  huge["eval_duration"] = std::numeric_limits<std::uint64_t>::max();
  // More pieces in one write than the event queue holds.
  Script many_in_one;
  std::string many_body, many_content;
  std::vector<std::string> many_events;
  for (int i = 0; i < 100; ++i) {
    // Numbered pieces show a loss or a swap at once: the stored text must run "0 1 2 " and so on
    // up to "99 ".
    const std::string piece = std::to_string(i) + " ";
    many_body += chunk(T0, piece) + "\n";
    many_content += piece;
    // A piece is only digits and a space, so it can be pasted into the JSON text without escaping.
    many_events.push_back(R"({"type":"text","chunk":")" + piece + "\"}");
  }
  // The final chunk travels in the same write, so "done" has to wait behind all 100 pieces instead
  // of overtaking them.
  many_in_one.steps = {Step::write(many_body + final_chunk(T1) + "\n")};
  many_events.push_back(kDoneNone);
  // Each row reads: content, completed, date, thoughts, thinking time, metrics; {} and
  // std::nullopt mean the same. Failures have no date, since no final chunk supplied one. A chunk
  // with both thinking and text yields its thinking first, then the end of the phase, then its
  // text, and the final chunk follows the same order before "done".
  return {
      {"more pieces in one write than the queue holds: each relayed, in order",
       many_in_one,
       many_events,
       {many_content, true, secs(T1), {}, {}, std::nullopt}},
      {"think then answer",
       Script::ndjson({chunk(T0, "", "Let me"), chunk(T0, "", " see "), chunk(T1_OFFSET, "Hi"), chunk(T2, "!"),
                       final_chunk(T3, all_figures())}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"Let me"})", R"({"type":"text","chunk":" see "})",
        R"({"type":"thoughtEnd","thoughtFor":1500})", R"({"type":"text","chunk":"Hi"})",
        R"({"type":"text","chunk":"!"})", kDoneAll},
       {"Hi!", true, secs(T3), "Let me see", 1500, kAll}},
      {"answer only, empty pieces included, no figures",
       Script::ndjson({chunk(T0, "a"), chunk(T1, ""), chunk(T2, "b"), final_chunk(T3)}),
       {R"({"type":"text","chunk":"a"})", R"({"type":"text","chunk":""})", R"({"type":"text","chunk":"b"})", kDoneNone},
       {"ab", true, secs(T3), std::nullopt, std::nullopt, std::nullopt}},
      {"final chunk only",
       Script::ndjson({final_chunk(T1, all_figures())}),
       {kDoneAll},
       {"", true, secs(T1), {}, {}, kAll}},
      {"still thinking at the final chunk",
       Script::ndjson({chunk(T0, "", "hmm"), final_chunk(T1)}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"hmm"})", kDoneNone},
       {"", true, secs(T1), "hmm", std::nullopt, std::nullopt}},
      {"white-space thinking stores no thoughts",
       Script::ndjson({chunk(T0, "", " \n "), chunk(T1, "ok"), final_chunk(T2)}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":" \n "})", R"({"type":"thoughtEnd","thoughtFor":1500})",
        R"({"type":"text","chunk":"ok"})", kDoneNone},
       {"ok", true, secs(T2), std::nullopt, std::nullopt, std::nullopt}},
      {"a chunk with thinking and text: the thinking, the phase's end at that chunk, then the text",
       Script::ndjson(
           {chunk(T0, "", "think"), chunk(T1, "MIXED-START", " more"), chunk(T2, " goes on"), final_chunk(T3)}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"think"})", R"({"type":"text","chunk":" more"})",
        R"({"type":"thoughtEnd","thoughtFor":1500})", R"({"type":"text","chunk":"MIXED-START"})",
        R"({"type":"text","chunk":" goes on"})", kDoneNone},
       {"MIXED-START goes on", true, secs(T3), "think more", 1500, std::nullopt}},
      {"a chunk with empty thinking and text is an answer chunk",
       Script::ndjson({chunk(T0, "x", ""), final_chunk(T1)}),
       {R"({"type":"text","chunk":"x"})", kDoneNone},
       {"x", true, secs(T1), std::nullopt, std::nullopt, std::nullopt}},
      {"a final chunk with answer text: the text before done",
       Script::ndjson({chunk(T0, "the answer"), final_chunk_with(T1, " and MIXED-END.", std::nullopt, all_figures())}),
       {R"({"type":"text","chunk":"the answer"})", R"({"type":"text","chunk":" and MIXED-END."})", kDoneAll},
       {"the answer and MIXED-END.", true, secs(T1), std::nullopt, std::nullopt, kAll}},
      {"a final chunk with thinking while a phase is open: taken, the phase left open",
       Script::ndjson({chunk(T0, "", "hm"), final_chunk_with(T1, "", "m.")}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"hm"})", R"({"type":"text","chunk":"m."})", kDoneNone},
       {"", true, secs(T1), "hmm.", std::nullopt, std::nullopt}},
      {"a final chunk with thinking and text: the thinking, the phase's end, the text, done",
       Script::ndjson({chunk(T0, "", "so"), final_chunk_with(T1, "Yes.", " then")}),
       {R"({"type":"thoughtBegin"})", R"({"type":"text","chunk":"so"})", R"({"type":"text","chunk":" then"})",
        R"({"type":"thoughtEnd","thoughtFor":1500})", R"({"type":"text","chunk":"Yes."})", kDoneNone},
       {"Yes.", true, secs(T1), "so then", 1500, std::nullopt}},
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
      {"cut connection: failure naming the lost connection, the text so far saved unfinished",
       cut,
       {R"({"type":"text","chunk":"par"})",
        R"({"type":"failure","message":"The connection to the Ollama server at @BASE@/api/chat was lost."})"},
       {"par", false, std::nullopt, {}, {}, std::nullopt}},
      {"a byte that is not UTF-8: failure quoting it replaced, the text so far saved unfinished",
       bad_byte,
       {R"({"type":"text","chunk":"ok"})",
        "{\"type\":\"failure\",\"message\":\"JsonDecoding(Error(\\\"*syntax error while parsing value - invalid "
        "string: "
        "ill-formed UTF-8 byte; last read: '\\\\\\\"b\xEF\xBF\xBD'*"},
       {"ok", false, std::nullopt, {}, {}, std::nullopt}},
      {"tool calls nested 100000 deep: failure, nothing copied",
       deep,
       {R"({"type":"text","chunk":"ok"})",
        R"x({"type":"failure","message":"JsonDecoding(Error(\"recursion limit exceeded\", line: 0, column: 0))"})x"},
       {"ok", false, std::nullopt, {}, {}, std::nullopt}},
      {"empty error reply: failure with the status, saved unfinished",
       Script::whole(500, ""),
       {R"({"type":"failure","message":"The Ollama server answered with HTTP status 500."})"},
       {"", false, std::nullopt, {}, {}, std::nullopt}},
      {"error reply that is no JSON: failure with the status",
       Script::whole(502, "<html>Bad gateway</html>"),
       {R"({"type":"failure","message":"The Ollama server answered with HTTP status 502."})"},
       {"", false, std::nullopt, {}, {}, std::nullopt}},
      {"two objects in one write are both read",
       two_in_one,
       {R"({"type":"text","chunk":"a"})", R"({"type":"text","chunk":"b"})", kDoneNone},
       {"ab", true, secs(T2), {}, {}, std::nullopt}},
      {"body ends cleanly without a final chunk: failure, saved unfinished",
       Script::ndjson({chunk(T0, "half")}),
       {R"({"type":"text","chunk":"half"})",
        R"({"type":"failure","message":"The Ollama server ended the answer before it was complete."})"},
       {"half", false, std::nullopt, {}, {}, std::nullopt}},
  };
}

// Gives each scenario its own server and environment, so that nothing carries over, then checks
// the three results in turn: the command's reply, the channel's messages and the row.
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
    // Taken before the command starts, so a date from the local clock can't be smaller. It may be
    // equal, as both are whole seconds.
    const auto started = utc_now().unix_seconds;
    auto call = env.start("submit_user_prompt", submit_args(session));
    auto reply = call->wait();
    // Holds for the failing scenarios too: a broken stream is reported on the channel, while the
    // command itself still succeeds and returns the answer's id.
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
    const auto answer = reply->value()["id"].get<std::int64_t>();

    auto msgs = call->recording_channel(1)->messages();
    // Stops the test here if messages are missing, because the next lines index the first two.
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(Json::parse(msgs[0])["type"], "userPrompt");
    // The id announced on the channel must be the one the command returns, as the front end of the
    // stream knows the row only by it.
    EXPECT_EQ(msgs[1], R"({"type":"responseInfo","id":)" + std::to_string(answer) + "}");
    std::vector<std::string> rest(msgs.begin() + 2, msgs.end());
    // Must hold before the loop indexes both lists. It also proves that nothing follows the last
    // expected message, such as a "done" after a failure.
    ASSERT_EQ(rest.size(), tc.events.size()) << ::testing::PrintToString(rest);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      EXPECT_TRUE(message_matches(rest[i], replace_base(tc.events[i], fake.base_url()))) << rest[i];
    }

    auto c = env.conn();
    const auto& want = tc.row;
    // Polls, so a save that lands shortly after the reply is tolerated. The outcome is not tested
    // here: after a time-out the checks below run anyway and name the field that differs.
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
    // A row present on one side only was reported just above; comparing the figures makes sense
    // only when both exist.
    if (want.metrics && a->has_metrics) {
      EXPECT_EQ(a->metrics, *want.metrics);
    }
    EXPECT_EQ(a->model, std::optional<std::string>("m1"));
  }
}

TEST(StreamConsumption, AfterAFaultyStreamTheNextPromptIsAnswered) {
  // Each fault once, then a plain reply: a broken transfer must not leave the client unable to
  // reach the server.
  std::string bad = chunk(T0, "b?d");
  bad[bad.find("b?d") + 1] = '\xff';
  const std::pair<const char*, std::string> faults[] = {
      {"a byte that is not UTF-8", bad},
      {"tool calls nested 100000 deep", deep_line(100'000)},
  };
  for (const auto& [name, line] : faults) {
    SCOPED_TRACE(name);
    FakeOllama fake;
    // This reply is used up by the first request; the standing one set by on() serves the requests
    // after it.
    fake.enqueue("POST", "/api/chat", Script::ndjson({line}));
    fake.on("POST", "/api/chat", Script::ndjson({chunk(T0, "fine"), final_chunk(T1)}));
    TestEnv env(fake.base_url());
    const std::int64_t session = session_of(env);
    auto first = env.start("submit_user_prompt", submit_args(session));
    ASSERT_TRUE(first->wait());
    EXPECT_EQ(first->recording_channel(1)->json_messages().back()["type"], "failure");
    // Several rounds in the same session, so that damage showing only on a later request is caught
    // as well.
    for (int i = 0; i < 3; ++i) {
      auto next = env.start("submit_user_prompt", submit_args(session));
      auto reply = next->wait();
      ASSERT_TRUE(reply && reply->ok);
      const auto msgs = next->recording_channel(1)->json_messages();
      // userPrompt, responseInfo, one text and "done": nothing from the faulty stream may turn up
      // in this channel.
      ASSERT_EQ(msgs.size(), 4u);
      EXPECT_EQ(msgs[2], Json::parse(R"({"type":"text","chunk":"fine"})"));
      EXPECT_EQ(msgs[3]["type"], "done");
    }
  }
}

TEST(StreamConsumption, StreamingTextIsWrittenDownUnfinishedAsItArrives) {
  FakeOllama fake;
  Script slow;
  // The pause outlasts the interval between interim saves by 300 ms, so a save is due when
  // "second" arrives. The hold then keeps the reply open: were it to end, the closing save would
  // write the same text and the test would prove nothing about interim ones.
  slow.steps = {Step::write(chunk(T0, "first ") + "\n"), Step::write(chunk(T0, "", "pondering") + "\n"),
                Step::wait(kInterimSaveEvery + milliseconds(300)), Step::write(chunk(T1, "second") + "\n"),
                Step::hold()};
  fake.on("POST", "/api/chat", slow);
  TestEnv env(fake.base_url());
  const std::int64_t session = session_of(env);
  auto call = env.start("submit_user_prompt", submit_args(session));
  // userPrompt, responseInfo, "first ", thoughtBegin, "pondering", thoughtEnd, "second".
  ASSERT_TRUE(call->recording_channel(1)->wait_for(7));
  const auto answer = call->recording_channel(1)->json_messages()[1]["id"].get<std::int64_t>();
  // Killed now, the program would keep what had arrived: the row holds it, still unfinished.
  auto c = env.conn();
  // The two answer pieces are joined without the thinking between them, which goes to the
  // thoughts.
  EXPECT_TRUE(eventually([&] { return read_answer(*c, answer)->content == "first second"; }));
  auto a = read_answer(*c, answer);
  EXPECT_FALSE(a->completed);
  EXPECT_EQ(a->thoughts, std::optional<std::string>("pondering"));
  // Ends the held stream from the user's side. Canceling must keep the text and thoughts and must
  // not mark the answer as completed.
  env.app().events().emit("cancel-gen");
  ASSERT_TRUE(call->wait());
  EXPECT_EQ(call->recording_channel(1)->json_messages().back()["type"], "canceled");
  EXPECT_TRUE(eventually([&] {
    auto r = read_answer(*c, answer);
    return r->content == "first second" && !r->completed && r->thoughts == std::optional<std::string>("pondering");
  }));
}

TEST(StreamConsumption, AFinishedAnswerWaitsOutABusyDatabaseBeforeItIsDone) {
  FakeOllama fake;
  Script reply;
  // The pause leaves time to take the database lock after the first text has been relayed but
  // before the final chunk asks for the save.
  reply.steps = {Step::write(chunk(T0, "whole answer") + "\n"), Step::wait(milliseconds(300)),
                 Step::write(final_chunk(T1, all_figures()) + "\n")};
  fake.on("POST", "/api/chat", reply);
  TestEnv env(fake.base_url());
  const std::int64_t session = session_of(env);
  auto call = env.start("submit_user_prompt", submit_args(session));
  ASSERT_TRUE(call->recording_channel(1)->wait_for(3));
  // Before the final chunk, another writer takes the database for longer than a statement's
  // busy time-out (5 s).
  auto blocker = db::Connection::open((env.data_dir() / "corvala" / "data.sqlite").string(), 0, 4);
  // IMMEDIATE takes SQLite's write lock at once, without waiting for a first write.
  blocker->execute_batch("BEGIN IMMEDIATE");
  // The final chunk comes about 0.3 s after the text, so a single attempt to save would give up at
  // about 5.3 s, with the lock still held. Only a save that is tried again can succeed.
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  // The text arrived, but the answer is not stored: no "done" yet.
  for (const auto& m : call->recording_channel(1)->json_messages()) EXPECT_NE(m["type"], "done");
  // The command's reply is held back as well, not just the "done" message.
  EXPECT_FALSE(call->answered());
  blocker->execute_batch("COMMIT");
  auto r = call->wait();
  ASSERT_TRUE(r && r->ok);
  const auto msgs = call->recording_channel(1)->json_messages();
  EXPECT_EQ(msgs.back(), Json::parse(kDoneAll));
  auto c = env.conn();
  auto a = read_answer(*c, r->value()["id"].get<std::int64_t>());
  EXPECT_EQ(a->content, "whole answer");
  EXPECT_TRUE(a->completed);
  EXPECT_EQ(a->date_created, secs(T1));
  EXPECT_EQ(a->metrics, kAll);
}

TEST(StreamConsumption, AFinalSaveThatFailsEndsWithFailureNotDone) {
  FakeOllama fake;
  Script reply;
  // Half a second in which the test can delete the session between the first text and the final
  // chunk.
  reply.steps = {Step::write(chunk(T0, "lost") + "\n"), Step::wait(milliseconds(500)),
                 Step::write(final_chunk(T1) + "\n")};
  fake.on("POST", "/api/chat", reply);
  TestEnv env(fake.base_url());
  const std::int64_t session = session_of(env);
  auto call = env.start("submit_user_prompt", submit_args(session));
  ASSERT_TRUE(call->recording_channel(1)->wait_for(3));
  // The session goes away while the answer streams: the save finds no row to write.
  exec(env, "DELETE FROM chats WHERE session_id = " + std::to_string(session));
  ASSERT_TRUE(call->wait());
  const auto msgs = call->recording_channel(1)->json_messages();
  // The stream itself ended well, so the failure comes from the save alone, with the text of the
  // NotExists error that save_response raises when no row fits.
  EXPECT_EQ(msgs.back(), Json::parse(R"({"type":"failure","message":"Not exists"})"));
  for (const auto& m : msgs) EXPECT_NE(m["type"], "done");
}

TEST(StreamConsumption, RequestCarriesTheCompletedHistoryAndNullKeysButNoFormat) {
  FakeOllama fake;
  fake.on("POST", "/api/chat", Script::ndjson({chunk(T0, "fine"), final_chunk(T1)}));
  TestEnv env(fake.base_url());
  std::int64_t session, u1, a1;
  {
    auto c = env.conn();
    session = add_session(*c, "m1");
    u1 = add_chat(*c, session, {std::nullopt, "user", "first", 1});
    // The parent links make the history: the new prompt names a1 as its parent, a1 names u1, and
    // the request must list them from the oldest on.
    a1 = add_chat(*c, session, {u1, "assistant", "answer one", 1});
    // Stored thoughts must come back as the "thinking" of the assistant's message.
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
  // OJson keeps the keys in the order received, which the comparison of the key list relies on.
  const OJson body = OJson::parse(reqs[0].body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // No "format" key: the server takes a null there for a format that is set.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "options", "stream", "keep_alive", "tools", "think"}));
  EXPECT_EQ(body["model"], "m1");
  // The key is present with a null value, so the choice to stream is left to the server's default.
  EXPECT_TRUE(body["stream"].is_null());
  EXPECT_EQ(body["messages"],
            OJson::parse(R"([{"role":"user","content":"first","images":null,"tool_calls":null,"thinking":null},
                             {"role":"assistant","content":"answer one","images":null,"tool_calls":null,"thinking":"pondered"},
                             {"role":"user","content":"second","images":null,"tool_calls":null,"thinking":null}])"));
}

TEST(StreamConsumption, ServerDownReportsAFailureAndALineOnStandardError) {
  // No server is expected to listen at this address, so the request fails while connecting, before
  // any reply.
  TestEnv env("http://127.0.0.1:9");
  std::int64_t session;
  {
    auto c = env.conn();
    session = add_session(*c, "m1");
  }
  ::testing::internal::CaptureStderr();
  // Started only after the capture has begun, so the line can't slip past it.
  auto call = env.start("submit_user_prompt", submit_args(session));
  auto reply = call->wait();
  ASSERT_TRUE(reply && reply->ok);
  const auto answer = reply->value()["id"].get<std::int64_t>();
  // The task prints its line after the relay has ended.
  std::this_thread::sleep_for(milliseconds(200));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // An exact comparison: anything else printed to standard error during the capture fails the test
  // too.
  EXPECT_EQ(err,
            "\t[Stream] Failed to connect to the Ollama server at http://127.0.0.1:9/api/chat. Is the Ollama server "
            "running?\n");
  auto msgs = call->recording_channel(1)->json_messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[2]["type"], "failure");
  auto c = env.conn();
  auto a = read_answer(*c, answer);
  // The row made for the answer stays, empty and unfinished, rather than being removed.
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
    c->prepare("INSERT INTO chat_metrics (chat_id, total_duration_nano, eval_count) VALUES (?1, 1, 2)")
        .bind(1, row)
        .run();
  }
  PartialResponse p;
  p.content = "done";
  // Only the second figure is set, where the row already there has the first and the fifth.
  p.metrics = ChatMetrics{std::nullopt, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  p.completion = std::make_pair(std::int64_t{1700000000}, true);
  save_response(*env.state().pool, row, s1, p);
  {
    auto c = env.conn();
    auto a = read_answer(*c, row);
    EXPECT_EQ(a->content, "done");
    // The old 1 and 2 must be gone. Had the save merged the figures, this would read 1, 5, NULL,
    // NULL, 2, NULL.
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
  // The rest of the test depends on SQLite handing out the deleted row's id again, so this is
  // checked rather than assumed.
  ASSERT_EQ(reused, row);
  PartialResponse late;
  late.content = "late answer";
  late.thoughts = "late thoughts";
  try {
    // The id exists but belongs to s2, so the pair of id and session matches no row and the save
    // must throw.
    save_response(*env.state().pool, row, s1, late);
    ADD_FAILURE() << "saved into another session's row";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::NotExists);
  }
  auto c = env.conn();
  auto a = read_answer(*c, row);
  EXPECT_EQ(a->content, "someone else's");
  // Thoughts live in a table of their own, keyed by the chat's id alone. A save that wrote them
  // before checking the session would leave them attached to the other session's message.
  EXPECT_FALSE(a->thoughts);
}

}  // namespace
}  // namespace corvala
