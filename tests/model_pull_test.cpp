/*
 * Runs the pull_model command against a scripted local HTTP server and checks its two outputs: the
 * reply to the call and the messages sent over its channel. Progress lines from the server become
 * inProgress messages, and a final success, failure or canceled message closes the stream, while a
 * pull that can't connect or can't send rejects the call instead. Cancels arrive as application
 * events whose name is derived from the model. A test must register its script before starting the
 * pull, and must see the listener armed before relying on a single cancel event. The listener
 * count shared through the environment must return to zero however the pull ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/models/pull.h"
#include "json/json.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

using namespace std::chrono_literals;
using testing::FakeOllama;
using testing::RecordingCall;
using testing::RecordingChannel;
using testing::Script;
using testing::Step;
using testing::TestEnv;

// The number after "__CHANNEL__:" identifies the channel, and start_pull asks for recording
// channel 1 to match it.
Json pull_args(const std::string& model) { return {{"model", model}, {"onPull", "__CHANNEL__:1"}}; }

// Starts a pull and returns its call and channel.
std::pair<std::shared_ptr<RecordingCall>, std::shared_ptr<RecordingChannel>> start_pull(TestEnv& env,
                                                                                        const std::string& model) {
  // The call is returned without waiting for its reply, which lets a test emit a cancel while the
  // pull is running.
  auto call = env.start("pull_model", pull_args(model));
  return {call, call->recording_channel(1)};
}

// Polls every 2 ms on a clock that can't be set back. The condition is tested before the deadline,
// so a zero timeout still checks once, and a condition that turns true during the last sleep
// counts as met.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The hold step after the lines keeps the response open, so the pull can't finish by reaching the
// end of the body; something on the client side has to end it.
Script holding(const std::vector<std::string>& lines) {
  Script s = Script::ndjson(lines);
  s.steps.push_back(Step::hold());
  return s;
}

TEST(PullEventName, OneUnderscorePerCharacterOutsideTheSafeSet) {
  // Letters, digits and the signs - / : _ stay, and each other character becomes one underscore,
  // however many bytes it has: the two-byte é gives one, the six bytes of two Chinese characters
  // give two. An empty model leaves just the prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"team/model.big:7b", "cancel-pull/team/model_big:7b"},
      {"Az09-/:_", "cancel-pull/Az09-/:_"},
      {"caf\xC3\xA9", "cancel-pull/caf_"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "cancel-pull/__"},
      {"x\xF0\x9F\xA6\x99y", "cancel-pull/x_y"},
      {"a b\tc@d", "cancel-pull/a_b_c_d"},
      {"", "cancel-pull/"},
  };
  for (const auto& [name, event] : cases) EXPECT_EQ(pull_cancel_event_name(name), event) << name;
}

TEST(PullModel, ProgressLinesBecomeMessagesThenSuccess) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  // The status is not judged: a 500 whose body holds progress is relayed like any other.
  Script script = Script::ndjson({
      R"({"status":"pulling manifest"})",
      R"({"status":"pulling abc","digest":"sha256:abc","total":100})",
      R"({"status":"pulling abc","digest":"sha256:abc","total":100,"completed":50,"extra":[1]})",
      R"({"status":"pulling abc","completed":5})",
      R"({"status":"pulling abc","digest":"sha256:abc","total":-1,"completed":5})",
      R"({"status":"pulling abc","digest":"sha256:abc","total":18446744073709551615,"completed":null})",
      R"({"status":"pulling abc","digest":null,"total":7,"completed":7})",
      R"({"status":"success"})",
  });
  script.status = 500;
  fake.on("POST", "/api/pull", script);

  auto [call, channel] = start_pull(env, "team/model.big:7b");
  auto reply = call->wait();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->json;
  // The reply carries no result of its own; the outcome is told by the last channel message.
  EXPECT_EQ(reply->json, "null");

  // The counts are passed on only beside a string digest and a total that is not negative. With no
  // digest, a null digest or a total of -1, both become null, even where completed is valid. The
  // largest unsigned total survives unchanged. The server's "success" status is still an
  // inProgress message; the real success message follows when the body ends.
  const std::vector<std::string> want = {
      R"({"type":"inProgress","id":"pull","message":"pulling manifest","total":null,"completed":null})",
      R"({"type":"inProgress","id":"pull","message":"pulling abc","total":100,"completed":null})",
      R"({"type":"inProgress","id":"pull","message":"pulling abc","total":100,"completed":50})",
      R"({"type":"inProgress","id":"pull","message":"pulling abc","total":null,"completed":null})",
      R"({"type":"inProgress","id":"pull","message":"pulling abc","total":null,"completed":null})",
      R"({"type":"inProgress","id":"pull","message":"pulling abc","total":18446744073709551615,"completed":null})",
      R"({"type":"inProgress","id":"pull","message":"pulling abc","total":null,"completed":null})",
      R"({"type":"inProgress","id":"pull","message":"success","total":null,"completed":null})",
      R"({"type":"success","id":"pull"})",
  };
  EXPECT_EQ(channel->messages(), want);

  const auto requests = fake.requests("/api/pull");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The model argument is sent as "name", and the two unset options are written as explicit nulls
  // rather than left out.
  EXPECT_EQ(requests[0].body, R"({"name":"team/model.big:7b","insecure":null,"stream":null})");
  EXPECT_EQ(env.app().events().listener_count(), 0u);
}

TEST(PullModel, LinesOfOneWriteAreRelayedInOrder) {
  // Far more lines in one piece than the progress queue holds.
  FakeOllama fake;
  TestEnv env(fake.base_url());
  std::string body;
  std::vector<std::string> want;
  // The counter in "completed" makes each line distinct, so the comparison below catches a lost,
  // repeated or swapped message.
  for (int i = 0; i < 1000; ++i) {
    body += R"({"status":"pulling abc","digest":"sha256:abc","total":1000,"completed":)" + std::to_string(i) + "}\n";
    want.push_back(R"({"type":"inProgress","id":"pull","message":"pulling abc","total":1000,"completed":)" +
                   std::to_string(i) + "}");
  }
  want.push_back(R"({"type":"success","id":"pull"})");
  Script script;
  // One write step hands over all the lines together, which forces the reader to wait for queue
  // space rather than drop progress.
  script.steps = {Step::write(body)};
  fake.on("POST", "/api/pull", script);
  auto [call, channel] = start_pull(env, "m");
  auto reply = call->wait();
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(channel->messages(), want);
}

struct FailureCase {
  const char* what;
  Script script;
  // Only the start is compared, because the rest may hold a port number or parser details that
  // vary.
  std::string message_prefix;
};

TEST(PullModel, ErrorsInTheStreamEndWithFailureNeverSuccess) {
  // The body starts with a good progress line and then the connection drops, which must be told
  // apart from a body that ends normally.
  Script broken = Script::ndjson({R"({"status":"pulling manifest"})"});
  broken.steps.push_back(Step::disconnect());
  // An error object supplies its own text as the failure message, whatever the HTTP status. Lines
  // that can't be read as one well-formed record begin with "JsonDecoding(" instead, and a broken
  // connection names the server.
  const FailureCase cases[] = {
      {"error object",
       Script::ndjson({R"({"status":"pulling manifest"})", R"({"error":"pull model manifest: file does not exist"})"}),
       "pull model manifest: file does not exist"},
      {"error object alone with status 404",
       Script::whole(404, R"({"error":"pull model manifest: file does not exist"})"),
       "pull model manifest: file does not exist"},
      {"not JSON", Script::ndjson({R"({"status":"a"})", "<html>"}), "JsonDecoding("},
      {"two objects on one line", Script::ndjson({R"({"status":"a"}{"status":"b"})"}), "JsonDecoding("},
      {"status not a string", Script::ndjson({R"({"status":5})"}), "JsonDecoding("},
      {"duplicate key", Script::ndjson({R"({"status":"a","status":"b"})"}), "JsonDecoding("},
      {"body breaks off", broken, "The connection to the Ollama server at http://127.0.0.1:"},
      {"a byte that is not UTF-8", Script::ndjson({R"({"status":"a"})", "{\"status\":\"b\xff\"}"}), "JsonDecoding("},
      {"nested 100000 deep",
       Script::ndjson({"{\"status\":" + std::string(100000, '[') + std::string(100000, ']') + "}"}),
       "JsonDecoding(Error(\"recursion limit exceeded\""},
  };
  // A new server and environment for each case keep a broken connection or a leftover listener
  // from affecting the next.
  for (const auto& c : cases) {
    FakeOllama fake;
    TestEnv env(fake.base_url());
    fake.on("POST", "/api/pull", c.script);
    auto [call, channel] = start_pull(env, "m");
    auto reply = call->wait();
    ASSERT_TRUE(reply) << c.what;
    // Failures met after the stream has started still resolve the call with null; the error
    // travels over the channel.
    EXPECT_EQ(reply->json, "null") << c.what;
    const auto messages = channel->json_messages();
    ASSERT_FALSE(messages.empty()) << c.what;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i]["type"], "inProgress") << c.what;
    const Json& last = messages.back();
    EXPECT_EQ(last["type"], "failure") << c.what;
    EXPECT_EQ(last["id"], "pull");
    // rfind with position 0 looks for the prefix at the very start, so a result of 0 means "starts
    // with".
    EXPECT_EQ(last["message"].get<std::string>().rfind(c.message_prefix, 0), 0u) << c.what << ": " << last["message"];
    EXPECT_EQ(env.app().events().listener_count(), 0u) << c.what;
    // The client is left able to reach the server.
    fake.on("POST", "/api/pull", Script::ndjson({R"({"status":"success"})"}));
    // The second pull runs in the same environment, so it would fail if the first had left the
    // client or its connection unusable.
    auto [again, again_channel] = start_pull(env, "m");
    ASSERT_TRUE(again->wait()) << c.what;
    EXPECT_EQ(again_channel->json_messages().back()["type"], "success") << c.what;
  }
}

TEST(PullModel, CancelWhileTheServerIsSilentClosesTheConnection) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  fake.on("POST", "/api/pull", holding({R"({"status":"pulling manifest"})"}));

  auto [call, channel] = start_pull(env, "library/qwen2.5:0.5b");
  // Waiting for the first message proves that the stream is running and that the server has gone
  // silent before the cancel is sent.
  ASSERT_TRUE(channel->wait_for(1));
  EXPECT_EQ(env.app().events().listener_count("cancel-pull/library/qwen2_5:0_5b"), 1u);
  // The event uses the converted name, with the dots of "qwen2.5:0.5b" turned into underscores;
  // the raw model name would reach no listener.
  env.app().events().emit("cancel-pull/library/qwen2_5:0_5b");

  auto reply = call->wait(5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->json, "null");
  const auto messages = channel->messages();
  // Just the one progress message and the canceled one: the cancel must not also produce a failure
  // when the connection closes.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back(), R"({"type":"canceled","id":"pull","message":"Canceled by user"})");
  EXPECT_EQ(env.app().events().listener_count(), 0u);
  // Closing on the client side is what frees the held response, since the script itself does not
  // end it.
  EXPECT_TRUE(fake.wait_for_no_connections());

  // A later cancel of the same name finds nothing.
  EXPECT_EQ(env.app().events().emit("cancel-pull/library/qwen2_5:0_5b"), 0u);
}

TEST(PullModel, CancelBeforeAnyLineIsHonoured) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  // With no lines before the hold, no progress message can signal that the pull is ready, so the
  // test watches the listener count instead.
  fake.on("POST", "/api/pull", holding({}));
  auto [call, channel] = start_pull(env, "m");
  // Fire as soon as the listener is armed, whether or not the request went out yet.
  ASSERT_TRUE(wait_until([&] { return env.app().events().listener_count("cancel-pull/m") == 1; }));
  env.app().events().emit("cancel-pull/m");
  auto reply = call->wait(5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->json, "null");
  EXPECT_EQ(channel->messages(),
            std::vector<std::string>{R"({"type":"canceled","id":"pull","message":"Canceled by user"})"});
  EXPECT_EQ(env.app().events().listener_count(), 0u);
  EXPECT_TRUE(fake.wait_for_no_connections());
}

TEST(PullModel, OneEventCancelsEveryPullOfTheName) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  fake.on("POST", "/api/pull", holding({R"({"status":"a"})"}));
  // Both "m.1" and "m_1" convert to "m_1", so the two pulls listen for the same event. They use
  // separate channels, 1 and 2, to keep their messages apart.
  auto first = env.start("pull_model", {{"model", "m.1"}, {"onPull", "__CHANNEL__:1"}});
  auto second = env.start("pull_model", {{"model", "m_1"}, {"onPull", "__CHANNEL__:2"}});
  // Both pulls must have relayed a line before the single emit, as a listener added later would
  // miss it.
  ASSERT_TRUE(first->recording_channel(1)->wait_for(1));
  ASSERT_TRUE(second->recording_channel(2)->wait_for(1));
  env.app().events().emit("cancel-pull/m_1");
  for (auto& [call, id] : {std::pair{first, 1}, std::pair{second, 2}}) {
    ASSERT_TRUE(call->wait(5s));
    EXPECT_EQ(call->recording_channel(id)->json_messages().back()["type"], "canceled");
  }
  EXPECT_EQ(env.app().events().listener_count(), 0u);
}

TEST(PullModel, NothingFollowsTheFinalMessage) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  // Twenty lines and no hold, so the body ends by itself and can finish at about the moment a
  // cancel arrives.
  std::vector<std::string> lines(20, R"({"status":"pulling","digest":"d","total":10,"completed":1})");
  fake.on("POST", "/api/pull", Script::ndjson(lines));
  for (int round = 0; round < 10; ++round) {
    auto call = env.start("pull_model", {{"model", "m"}, {"onPull", "__CHANNEL__:1"}});
    auto channel = call->recording_channel(1);
    // Cancels racing the end of the body: whatever wins, it is the last message.
    std::thread canceller([&] {
      // Cancels repeat until the call is answered. The pause grows from 200 to 1100 microseconds
      // over the ten rounds, which shifts where they land relative to the end of the body.
      while (!call->answered()) {
        env.app().events().emit("cancel-pull/m");
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 100 * round));
      }
    });
    ASSERT_TRUE(call->wait(5s));
    canceller.join();
    // A short pause lets a message sent late, after the reply, show up before the list is read.
    std::this_thread::sleep_for(5ms);
    const auto messages = channel->json_messages();
    ASSERT_FALSE(messages.empty());
    int finals = 0;
    // Each comparison adds 0 or 1, so this counts the messages that are not progress. Exactly one
    // may exist, and it must be the last.
    for (const auto& m : messages) finals += m["type"] != "inProgress";
    EXPECT_EQ(finals, 1) << "round " << round;
    EXPECT_NE(messages.back()["type"], "inProgress");
    EXPECT_EQ(env.app().events().listener_count(), 0u);
  }
}

TEST(PullModel, ServerDownRejectsWithoutMessages) {
  std::string base;
  {
    // The server lives only inside this block. Its address is kept after it is destroyed, so the
    // pull meets a port that was valid but no longer answers.
    FakeOllama gone;
    base = gone.base_url();
  }
  TestEnv env(base);
  auto [call, channel] = start_pull(env, "m");
  auto reply = call->wait(10s);
  ASSERT_TRUE(reply);
  // Without a connection there is no stream to report on, so the call itself is rejected and the
  // channel stays empty, unlike failures that come later.
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->error(),
            "Failed to connect to the Ollama server at " + base + "/api/pull. Is the Ollama server running?");
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_EQ(env.app().events().listener_count(), 0u);
}

TEST(PullModel, ChannelFailureRejectsAndStopsTheStream) {
  FakeOllama fake;
  TestEnv env(fake.base_url());
  // The hold keeps the server from ending the response, so the connection can close only if the
  // client gives up after its failed send.
  Script script = holding({R"({"status":"a"})", R"({"status":"b"})"});
  script.steps.insert(script.steps.begin(), Step::wait(100ms));  // the channel fails before the first line
  fake.on("POST", "/api/pull", script);
  auto call = env.start("pull_model", pull_args("m"));
  // This has to take effect before the first line is relayed; the 100 ms wait at the head of the
  // script leaves time for it.
  call->recording_channel(1)->fail_sends();
  auto reply = call->wait(5s);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->error(), "ChannelClosed");
  EXPECT_EQ(env.app().events().listener_count(), 0u);
  EXPECT_TRUE(fake.wait_for_no_connections());
}

TEST(PullModel, MissingArgumentsRegisterNothing) {
  // No fake server is set up: the arguments have to be refused before a request matters.
  TestEnv env;
  // The sets lack the model, give it as a number, and lack the channel. Each must be rejected
  // without leaving a cancel listener behind.
  for (const Json& args :
       {Json{{"onPull", "__CHANNEL__:1"}}, Json{{"model", 5}, {"onPull", "__CHANNEL__:1"}}, Json{{"model", "m"}}}) {
    auto reply = env.call("pull_model", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(env.app().events().listener_count(), 0u);
  }
}

}  // namespace
}  // namespace corvala
