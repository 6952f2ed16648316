/*
 * Exercises the system prompt commands for models and for sessions through the command layer, then
 * the load and save functions straight on a connection. Every test starts from its own TestEnv,
 * sends JSON arguments and mostly compares the raw reply text, where null stands for no prompt.
 * Row counts read by SQL next to the replies show that blank text leaves no row behind, not merely
 * that reads answer null. Model prompts are found by profile and exact name, session prompts by
 * session id.
 */
#include <gtest/gtest.h>

#include "support/harness.h"
#include "utils/system_prompt.h"

namespace corvala {
namespace {

using testing::count;
using testing::exec;
using testing::Reply;
using testing::TestEnv;

TEST(ModelSystemPrompts, TrimStoreReplaceAndDelete) {
  TestEnv env;
  struct Case {
    Json prompt;  // a string, null, or absent (discarded)
    bool absent;
    std::string answer;  // and what get answers afterwards
  };
  // The rows run in order against one table, so each builds on the one before: "Replaced" must
  // overwrite the first prompt, and a null answer must clear a row that really exists. Only the
  // last row, the empty string, meets an already empty table. Trimming covers Unicode blanks such
  // as U+3000 and U+00A0, but inner line breaks and indentation stay.
  const Case cases[] = {
      {" \n Be brief.\n\n  Use lists. \t", false, R"("Be brief.\n\n  Use lists.")"},
      {"\u3000Replaced\u00a0", false, R"("Replaced")"},
      {"  \n\t \r\n", false, "null"},
      {"Again", false, R"("Again")"},
      {nullptr, false, "null"},
      {"Once more", false, R"("Once more")"},
      {nullptr, true, "null"},
      {"", false, "null"},
  };
  for (const auto& c : cases) {
    Json args = {{"model", "llama3"}};
    // Leaving the key out is a case of its own beside an explicit null; both delete the prompt.
    if (!c.absent) args["prompt"] = c.prompt;
    Reply r = env.call("set_model_system_prompt", args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, c.answer) << args.dump();
    EXPECT_EQ(env.call("get_model_system_prompt", {{"model", "llama3"}}).json, c.answer) << args.dump();
    // A count of 1 after "Replaced" shows that the second write reused the row instead of adding
    // another.
    EXPECT_EQ(count(env, "SELECT COUNT(*) FROM system_prompts"), c.answer == "null" ? 0 : 1);
  }
}

TEST(ModelSystemPrompts, ModelNamesAreExactKeys) {
  TestEnv env;
  const std::pair<const char*, const char*> prompts[] = {
      {"llama3", "plain"}, {"Llama3", "capital"}, {"llama3 ", "trailing space"}, {" llama3", "leading space"}};
  for (const auto& [model, prompt] : prompts) {
    EXPECT_EQ(env.call("set_model_system_prompt", {{"model", model}, {"prompt", prompt}}).value(), prompt);
  }
  // Reading waits until all four writes are done; if two names fell onto one key, the earlier one
  // would now show the later prompt.
  for (const auto& [model, prompt] : prompts) {
    EXPECT_EQ(env.call("get_model_system_prompt", {{"model", model}}).value(), prompt) << model;
  }
  EXPECT_EQ(env.call("get_model_system_prompt", {{"model", "LLAMA3"}}).json, "null");
  // A call without a prompt deletes, and only under the exact name with the trailing space, which
  // leaves three of the four rows.
  EXPECT_EQ(env.call("set_model_system_prompt", {{"model", "llama3 "}}).json, "null");
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM system_prompts WHERE profile_id = 0"), 3);
  // The model is required, so its absence is an error, while a missing prompt means delete. A
  // prompt of the wrong type is refused rather than turned into text.
  EXPECT_EQ(env.call("get_model_system_prompt", Json::object()).error(),
            "invalid args `model` for command `get_model_system_prompt`: command get_model_system_prompt missing "
            "required key model");
  EXPECT_EQ(env.call("set_model_system_prompt", {{"model", "m"}, {"prompt", 5}}).error(),
            "invalid args `prompt` for command `set_model_system_prompt`: invalid type: integer 5, expected a string");
}

TEST(SessionSystemPrompts, SetAnswersNullAndStoresTrimmed) {
  TestEnv env;
  // The sessions must exist first, because a stored prompt refers to its session by foreign key.
  exec(env, "INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 0, 'm', 'h2h'), (4, 0, 'm', 'h2h')");
  EXPECT_EQ(env.call("get_session_system_prompt", {{"sessionId", 3}}).json, "null");
  EXPECT_EQ(env.call("set_session_system_prompt", {{"sessionId", 3}, {"value", "\t Debate fairly.\n"}}).json, "null");
  EXPECT_EQ(env.call("get_session_system_prompt", {{"sessionId", 3}}).json, R"("Debate fairly.")");
  EXPECT_EQ(env.call("set_session_system_prompt", {{"sessionId", 3}, {"value", "Two\nlines"}}).json, "null");
  EXPECT_EQ(env.call("get_session_system_prompt", {{"sessionId", 3}}).json, R"("Two\nlines")");
  EXPECT_EQ(env.call("set_session_system_prompt", {{"sessionId", 4}, {"value", "other"}}).json, "null");
  // Session 3 was written twice and session 4 once, so two rows mean that the second write
  // replaced the first.
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM session_system_prompts"), 2);

  for (const Json& blank : {Json{{"value", " \u2028 "}}, Json{{"value", nullptr}}, Json::object()}) {
    // Puts a prompt back before each round; without it the second and third kinds of blank would
    // find nothing to delete and pass anyway.
    exec(env, "INSERT OR REPLACE INTO session_system_prompts (session_id, content) VALUES (3, 'x')");
    Json args = blank;
    args["sessionId"] = 3;
    EXPECT_EQ(env.call("set_session_system_prompt", args).json, "null");
    EXPECT_EQ(env.call("get_session_system_prompt", {{"sessionId", 3}}).json, "null") << args.dump();
  }
  EXPECT_EQ(env.call("get_session_system_prompt", {{"sessionId", 4}}).json, R"("other")");

  // Once the session is deleted, its prompt can no longer be read.
  env.call("delete_session", {{"id", 4}});
  EXPECT_EQ(env.call("get_session_system_prompt", {{"sessionId", 4}}).json, "null");
}

TEST(SessionSystemPrompts, TextForNoSessionFailsTheForeignKeyButBlankDoesNot) {
  TestEnv env;
  Reply r = env.call("set_session_system_prompt", {{"sessionId", 12}, {"value", "hello"}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error().find("FOREIGN KEY constraint failed"), std::string::npos) << r.error();
  // Blank text stores nothing, so no row is there to break the foreign key and the call succeeds
  // even for an unknown session.
  EXPECT_EQ(env.call("set_session_system_prompt", {{"sessionId", 12}, {"value", "  "}}).json, "null");
  EXPECT_EQ(
      env.call("set_session_system_prompt", {{"sessionId", "12"}}).error(),
      "invalid args `sessionId` for command `set_session_system_prompt`: invalid type: string \"12\", expected i64");
}

TEST(SystemPromptLookups, ReadWhatTheStoresWrote) {
  TestEnv env;
  exec(env, "INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 0, 'm', 'h2h')");
  auto conn = env.conn();
  EXPECT_EQ(save_model_system_prompt(*conn, 0, "m", std::string(" p ")), "p");
  EXPECT_EQ(load_model_system_prompt(*conn, 0, "m"), "p");
  // The same model name under another profile finds nothing, so the profile is part of the key.
  EXPECT_EQ(load_model_system_prompt(*conn, 1, "m"), std::nullopt);
  save_session_system_prompt(*conn, 3, std::string(" s "));
  EXPECT_EQ(load_session_system_prompt(*conn, 3), "s");
  // Saving returns what is now stored: the trimmed "p" above, and nullopt here after the delete.
  EXPECT_EQ(save_model_system_prompt(*conn, 0, "m", std::nullopt), std::nullopt);
  EXPECT_EQ(load_model_system_prompt(*conn, 0, "m"), std::nullopt);
}

}  // namespace
}  // namespace corvala
