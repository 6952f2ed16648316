/*
 * Checks how a chat session gets its title from the model's reply, first through sanitize_title
 * alone and then through the generate_session_title command. The fixture starts a scripted Ollama
 * server, points a TestEnv at it and seeds three sessions. A test scripts /api/chat, calls the
 * command, then compares the reply with the title read back and, where it matters, with the
 * requests the server recorded. A reply of "null" means that nothing was stored, while an error is
 * a rejected call.
 */
#include <gtest/gtest.h>

#include <thread>

#include "commands/session_titles.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::FakeOllama;
using testing::Reply;
using testing::Script;
using testing::Step;
using testing::TestEnv;

// The cases fix three rules: straight quotes and backticks come off both ends, inner runs of
// whitespace become one space, and the result holds at most 80 bytes without a split character.
// Adjacent quotes of mixed kinds all go, but in "\" 'Quoted' \"" a space follows the outer quote,
// so the inner pair stays. Curly quotes are kept, and nothing left gives nullopt.
TEST(SanitizeTitle, CleansTheModelsReply) {
  // One byte under the limit, so the text appended to it decides what happens at the cut.
  const std::string a79(79, 'a');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"Trip to Rome\"\n", "Trip to Rome"},
      {"\" 'Quoted' \"", "'Quoted'"},
      {"`\"'Mixed quotes'\"``", "Mixed quotes"},
      {"\"'`\" \n '\"", std::nullopt},
      {" \r\n\t ", std::nullopt},
      {"", std::nullopt},
      {"Line one\nline  two\r\n\tthree", "Line one line two three"},
      {"A\u3000\u3000B\u00a0C", "A B C"},
      {"\u00a0\"Title\"\u2029", "Title"},
      {"\u201cCurly\u201d", "\u201cCurly\u201d"},
      {"it's", "it's"},
      {std::string(81, 'x'), std::string(80, 'x')},
      {std::string(80, 'x'), std::string(80, 'x')},
      {a79 + "\u00e9", a79},                                    // the two-byte character spans byte 80
      {a79 + " bc", a79},                                       // cut after the space, then trimmed
      {std::string(78, 'b') + "\u20ac", std::string(78, 'b')},  // three bytes from byte 79
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_title(in), out) << in;
}

// Building the body through JSON escapes quotes and newlines in the content, so they reach the
// code under test unchanged.
std::string chat_reply(const std::string& content) {
  OJson j = {{"model", "m"},
             {"created_at", "2025-01-15T07:10:37.123Z"},
             {"message", {{"role", "assistant"}, {"content", content}}},
             {"done", true}};
  return j.dump();
}

class Titles : public ::testing::Test {
 protected:
  Titles() : env(server.base_url()) {
    // Each row serves a different path: 3 has a title and a model name ending in a space, 4 has no
    // title at all, and 5 is head to head, which the command declines.
    env.conn()->execute_batch(R"(
      INSERT INTO sessions (id, profile_id, title, current_model, mode) VALUES
        (3, 0, 'New chat', 'llama3:8b ', 'normal'),
        (4, 0, NULL, 'phi3', 'normal'),
        (5, 0, 'New chat', 'phi3', 'h2h');)");
  }
  // The default prompt and response carry outer whitespace, so the request body shows whether they
  // were trimmed.
  Reply generate(std::int64_t session, const std::string& expected, const std::string& prompt = " What is Rome? ",
                 const std::string& response = "\nA city.\n") {
    return env.call("generate_session_title", {{"sessionId", session},
                                               {"expectedCurrentTitle", expected},
                                               {"firstPrompt", prompt},
                                               {"firstResponse", response}});
  }
  // Reads through a second command instead of the generate reply, so it shows what was really
  // stored. A NULL title comes back as JSON null.
  Json title_of(std::int64_t session) { return env.call("get_session", {{"id", session}}).value()["title"]; }
  // Edits a copy and puts the whole record back, so values that the callback leaves alone keep
  // what earlier calls set.
  void settings(const std::function<void(TitleGenerationSettings&)>& edit) {
    Settings s = env.state().settings.copy();
    edit(s.title_generation);
    env.state().settings.replace(s);
  }
  // Must stay declared before env: members are constructed in declaration order, and env needs the
  // address of a running server.
  FakeOllama server;
  TestEnv env;
};

TEST_F(Titles, AsksTheSessionModelAndStoresTheCleanTitle) {
  server.on("POST", "/api/chat", Script::whole(200, chat_reply("\"Trip to Rome\"\n")));
  // The expected title has spaces around it and still matches the stored "New chat".
  Reply r = generate(3, "  New chat ");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"id":3,"title":"Trip to Rome"})");
  EXPECT_EQ(title_of(3), "Trip to Rome");

  auto requests = server.requests("/api/chat");
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  // The session's model name goes out exactly as stored, with its trailing space. A model name
  // from the settings is trimmed instead, as the next test shows.
  EXPECT_EQ(body["model"], "llama3:8b ");
  EXPECT_EQ(body["stream"], false);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"],
            "Generate a concise 2-5 word title for this conversation. Return only the title text.");
  EXPECT_EQ(body["messages"][1]["role"], "user");
  EXPECT_EQ(
      body["messages"][1]["content"],
      "Create a short title for this conversation.\n\nUser prompt:\nWhat is Rome?\n\nAssistant response:\nA city.");
  // format has to be left out altogether, while the four keys below are looked up in a const
  // object, which needs them to be present, and must hold null.
  EXPECT_FALSE(body.contains("format"));
  for (const char* key : {"options", "keep_alive", "tools", "think"}) EXPECT_TRUE(body[key].is_null()) << key;
}

TEST_F(Titles, SettingsChooseModelAndSystemPromptWhenNotBlank) {
  server.on("POST", "/api/chat", Script::whole(200, chat_reply("T")));
  struct Case {
    std::optional<std::string> model, prompt;
    std::string sent_model, sent_prompt;
  };
  // A blank setting counts as unset and falls back to the session's model or the default prompt.
  // Otherwise the setting wins after trimming, as " mistral \n" becomes "mistral".
  const Case cases[] = {
      {" \t", "  ", "phi3", std::string(kDefaultTitlePrompt)},
      {" mistral \n", "\u3000Be short. ", "mistral", "Be short."},
      {std::nullopt, "Own", "phi3", "Own"},
  };
  for (const auto& c : cases) {
    settings([&](TitleGenerationSettings& tg) {
      tg.model = c.model;
      tg.system_prompt = c.prompt;
    });
    // The previous round stored "T", which would no longer match the empty expected title, so the
    // title is cleared before each call.
    env.conn()->execute_batch("UPDATE sessions SET title = NULL WHERE id = 4");
    ASSERT_TRUE(generate(4, "").ok);
    // Requests add up over the rounds, so the last one belongs to this case.
    const Json body = Json::parse(server.requests("/api/chat").back().body);
    EXPECT_EQ(body["model"], c.sent_model);
    EXPECT_EQ(body["messages"][0]["content"], c.sent_prompt);
  }
}

TEST_F(Titles, NothingIsAskedWhenTheTitleWouldNotBeStored) {
  server.on("POST", "/api/chat", Script::whole(200, chat_reply("Never")));
  EXPECT_EQ(generate(5, "New chat").json, "null");   // h2h
  EXPECT_EQ(generate(3, "Old chat").json, "null");   // the title changed meanwhile
  EXPECT_EQ(generate(4, "Something").json, "null");  // no title, something expected
  settings([](TitleGenerationSettings& tg) { tg.enabled = false; });
  EXPECT_EQ(generate(3, "New chat").json, "null");
  // Each refusal above has to come before the model is contacted, so the server saw no request at
  // all.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(title_of(3), "New chat");
}

TEST_F(Titles, NoTitleMatchesAnEmptyOrBlankExpectation) {
  server.on("POST", "/api/chat", Script::whole(200, chat_reply("First")));
  EXPECT_EQ(generate(4, "").json, R"({"id":4,"title":"First"})");
  // Puts the session back to no title, since the first call has just named it.
  env.conn()->execute_batch("UPDATE sessions SET title = NULL WHERE id = 4");
  EXPECT_EQ(generate(4, "   ").json, R"({"id":4,"title":"First"})");
}

TEST_F(Titles, TheGuardTrimsOnlySpaces) {
  server.on("POST", "/api/chat", Script::whole(200, chat_reply("Named")));
  // A surrounding tab passes the first comparison but not the statement's TRIM.
  EXPECT_EQ(generate(3, "\tNew chat").json, "null");
  // The one request shows that the first comparison let the call through, so the null came from
  // the later store.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(title_of(3), "New chat");
  EXPECT_EQ(generate(3, "  New chat  ").json, R"({"id":3,"title":"Named"})");
}

TEST_F(Titles, ARenameWhileTheModelAnswersWinsAndNoConnectionIsHeld) {
  Script slow;
  slow.chunked = false;
  // The delay leaves a window in which the title can change after the request went out but before
  // the answer arrives.
  slow.steps = {Step::wait(std::chrono::milliseconds(600)), Step::write(chat_reply("Too late"))};
  server.on("POST", "/api/chat", slow);
  auto pending =
      env.start("generate_session_title",
                {{"sessionId", 3}, {"expectedCurrentTitle", "New chat"}, {"firstPrompt", "p"}, {"firstResponse", "r"}});
  // Without this wait the rename could run before the command made its first title check, and the
  // test would cover a different path.
  ASSERT_TRUE(server.wait_for_requests(1));
  {
    // Every connection of the pool is free while the model answers.
    std::vector<db::PooledConnection> all;
    // This would not get through if the pending call kept a connection. The closing brace gives
    // them all back before rename_session needs one.
    for (int i = 0; i < 10; ++i) all.push_back(env.conn());
  }
  EXPECT_EQ(env.call("rename_session", {{"id", 3}, {"newName", "Mine"}}).json, R"({"id":3,"title":"Mine"})");
  auto reply = pending->wait();
  ASSERT_TRUE(reply);
  // The title no longer equals the expected one when the answer comes in, so the store changes no
  // row.
  EXPECT_EQ(reply->json, "null");
  EXPECT_EQ(title_of(3), "Mine");
}

TEST_F(Titles, RepliesWithoutAUsableTitleStoreNothing) {
  const std::string no_message = R"({"model":"m","created_at":"2025-01-15T07:10:37Z","done":true})";
  // One body has no message and the other has content that cleans to nothing. Both are normal
  // answers with nothing to store, so the command succeeds with null.
  for (const std::string& body : {no_message, chat_reply(" \"'`\"\n")}) {
    server.on("POST", "/api/chat", Script::whole(200, body));
    EXPECT_EQ(generate(3, "New chat").json, "null") << body;
  }
  EXPECT_EQ(title_of(3), "New chat");
}

TEST_F(Titles, ErrorObjectsAndUnreachableServerReject) {
  // An error object rejects the call whatever the status, even with 200, and the sentence is the
  // same for all three.
  for (int status : {200, 404, 500}) {
    server.on("POST", "/api/chat", Script::whole(status, R"({"error":"model 'llama3:8b ' not found"})"));
    Reply r = generate(3, "New chat");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Failed to connect to the Ollama server at unknown address. Is the Ollama server running?");
  }
  EXPECT_EQ(title_of(3), "New chat");

  // A session that is not there is an error, unlike a title that does not match, which answers
  // null. A deleted session behaves the same way.
  EXPECT_EQ(generate(9, "").error(), "Not exists");
  env.call("delete_session", {{"id", 4}});
  EXPECT_EQ(generate(4, "").error(), "Not exists");
}

TEST(TitlesServerDown, RejectsWithTheConnectionSentence) {
  std::string base;
  {
    FakeOllama gone;
    // The address outlives the server, which is destroyed at the closing brace, so the command
    // later finds nobody answering there.
    base = gone.base_url();
  }
  TestEnv env(base);
  env.conn()->execute_batch("INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 0, 'm', 'normal')");
  Reply r = env.call("generate_session_title",
                     {{"sessionId", 3}, {"expectedCurrentTitle", ""}, {"firstPrompt", "p"}, {"firstResponse", "r"}});
  EXPECT_FALSE(r.ok);
  // With no answer at all the sentence names the full request address, in place of the "unknown
  // address" given for error objects.
  EXPECT_EQ(r.error(),
            "Failed to connect to the Ollama server at " + base + "/api/chat. Is the Ollama server running?");
  EXPECT_EQ(env.call("get_session", {{"id", 3}}).value()["title"], nullptr);
}

TEST(TitlesArguments, AllFourKeysAreRequiredStrings) {
  TestEnv env;
  const Json full = {{"sessionId", 3}, {"expectedCurrentTitle", ""}, {"firstPrompt", "p"}, {"firstResponse", "r"}};
  for (const char* key : {"sessionId", "expectedCurrentTitle", "firstPrompt", "firstResponse"}) {
    // Starts from the full set each round, so exactly one key is missing.
    Json args = full;
    args.erase(key);
    EXPECT_EQ(env.call("generate_session_title", args).error(), std::string("invalid args `") + key +
                                                                    "` for command `generate_session_title`: command "
                                                                    "generate_session_title missing required key " +
                                                                    key);
  }
  Json args = full;
  // A key holding null is present but has the wrong type, so the message differs from the one for
  // a missing key.
  args["firstPrompt"] = nullptr;
  EXPECT_EQ(env.call("generate_session_title", args).error(),
            "invalid args `firstPrompt` for command `generate_session_title`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace corvala
