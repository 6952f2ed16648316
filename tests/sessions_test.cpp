/*
 * Drives the session commands through TestEnv against a database: create, list, get, rename, set
 * model and delete. A test usually seeds rows with SQL, runs a command and then checks the reply
 * text, the rows or the image files. Every test builds its own TestEnv, so ids and counts start
 * fresh. Across the commands, an id that is unknown or belongs to another profile answers null
 * instead of an error. A separate test covers the Unicode trimming helper.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "base/paths.h"
#include "base/text.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::count;
using testing::exec;
using testing::Reply;
using testing::TestEnv;
using testing::text;
using testing::utc_text;

// Uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
// value. A rejected call is therefore recorded as a failure and the test goes on with the error
// value.
Json ok(const Reply& r) {
  EXPECT_TRUE(r.ok) << r.json;
  return r.value();
}

// Whitespace inside the text stays as it is, even a run of wide spaces. The byte order mark, like
// the zero width space, is not trimmed.
TEST(TrimUnicodeWhitespace, RemovesWhiteSpacePropertyAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
      {"\ufeffx", "\ufeffx"},
      {"   ", ""},
      {"a\u3000\u3000b", "a\u3000\u3000b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_whitespace(in), out) << in;
}

TEST(Sessions, OnlyTheExactTextH2hIsHeadToHead) {
  TestEnv env;
  // Case and surrounding spaces count, so of these six modes just the first is stored as h2h and
  // the other five become normal. The list sizes below rest on that split.
  const std::pair<Json, std::string> modes[] = {
      {"h2h", "h2h"}, {"normal", "normal"}, {"", "normal"}, {"H2H", "normal"}, {" h2h", "normal"}, {"h2h ", "normal"},
  };
  for (const auto& [mode, stored] : modes) {
    Json s = ok(env.call("create_session", {{"currentModel", "m"}, {"mode", mode}}));
    EXPECT_EQ(s["mode"], stored) << mode.dump();
  }
  EXPECT_EQ(ok(env.call("list_sessions", {{"mode", "h2h"}})).size(), 1u);
  // The filter of list_sessions folds its argument in the same way, so an unknown mode lists the
  // normal sessions instead of failing or giving an empty list.
  for (const char* mode : {"normal", "", "H2H", "anything"}) {
    Json list = ok(env.call("list_sessions", {{"mode", mode}}));
    EXPECT_EQ(list.size(), 5u) << mode;
    for (const auto& s : list) EXPECT_EQ(s["mode"], "normal");
  }

  // A value that is not a string is rejected before anything is stored or listed, and both
  // commands give the same reason after their own name.
  const std::pair<Json, std::string> rejected[] = {
      {1, "invalid type: integer 1, expected a string"},
      {nullptr, "invalid type: null, expected a string"},
      {true, "invalid type: boolean true, expected a string"},
      {Json::array({"h2h"}), "invalid type: sequence, expected a string"},
      {Json::object(), "invalid type: map, expected a string"},
  };
  for (const auto& [mode, reason] : rejected) {
    Reply r = env.call("create_session", {{"currentModel", "m"}, {"mode", mode}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "invalid args `mode` for command `create_session`: " + reason);
    Reply l = env.call("list_sessions", {{"mode", mode}});
    EXPECT_EQ(l.error(), "invalid args `mode` for command `list_sessions`: " + reason);
  }
  EXPECT_EQ(env.call("create_session", {{"currentModel", "m"}}).error(),
            "invalid args `mode` for command `create_session`: command create_session missing required key mode");
  // Still the six sessions from the first loop, so none of the rejected calls inserted a row.
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM sessions"), 6);
}

TEST(Sessions, CreateAnswersTheStoredRowAsText) {
  TestEnv env;
  // A row with id 41 makes the next id 42, which lets the test compare the whole reply text.
  exec(env, "INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (41, 0, 'x', 'normal')");
  // The clock is read on both sides of the call, so the stored second has to lie between the two
  // readings and no fixed time is needed.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  Reply r = env.call("create_session", {{"currentModel", "  llama3:8b "}, {"mode", "normal"}});
  const auto after = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_TRUE(r.ok) << r.json;
  const std::int64_t created = count(env, "SELECT date_created FROM sessions WHERE id = 42");
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  // The time is stored as epoch seconds but answered as UTC text. The model name keeps its outer
  // spaces here, whereas set_session_model trims.
  EXPECT_EQ(r.json, R"({"id":42,"profileId":0,"title":null,"dateCreated":")" + utc_text(created) +
                        R"(","currentModel":"  llama3:8b ","mode":"normal"})");

  // title: absent and null store NULL; the empty string and spaces are stored as sent.
  const std::pair<Json, Json> titles[] = {{nullptr, nullptr}, {"", ""}, {"  T  ", "  T  "}};
  for (const auto& [title, stored] : titles) {
    Json s = ok(env.call("create_session", {{"currentModel", ""}, {"title", title}, {"mode", "h2h"}}));
    EXPECT_EQ(s["title"], stored);
    // The reply of create_session has to equal what get_session reads afterwards, field for field.
    EXPECT_EQ(ok(env.call("get_session", {{"id", s["id"]}})), s);
  }
  EXPECT_EQ(env.call("create_session", {{"currentModel", "m"}, {"title", 3}, {"mode", "h2h"}}).error(),
            "invalid args `title` for command `create_session`: invalid type: integer 3, expected a string");
}

TEST(Sessions, ListsNewestFirstWithinProfileAndMode) {
  TestEnv env;
  // Session 7 has the newest date but belongs to profile 1, so it would head the list if the
  // profile filter were lost. Session 6 differs in mode alone.
  exec(env, R"(
    INSERT INTO profiles (id, name) VALUES (1, 'other');
    INSERT INTO sessions (id, profile_id, title, date_created, current_model, mode) VALUES
      (3, 0, 'old', 1700000000, 'a', 'normal'),
      (8, 0, 'new', 1800000000, 'b', 'normal'),
      (5, 0, 'mid', 1750000000, 'c', 'normal'),
      (6, 0, 'duel', 1760000000, 'd', 'h2h'),
      (7, 1, 'foreign', 1900000000, 'e', 'normal');)");
  // Dates decide the order: 1800000000, 1750000000 and 1700000000 give ids 8, 5 and 3, though the
  // rows went in as 3, 8, 5.
  Reply r = env.call("list_sessions", {{"mode", "normal"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(
      r.json,
      R"([{"id":8,"profileId":0,"title":"new","dateCreated":"2027-01-15T08:00:00Z","currentModel":"b","mode":"normal"},)"
      R"({"id":5,"profileId":0,"title":"mid","dateCreated":"2025-06-15T15:06:40Z","currentModel":"c","mode":"normal"},)"
      R"({"id":3,"profileId":0,"title":"old","dateCreated":"2023-11-14T22:13:20Z","currentModel":"a","mode":"normal"}])");
  EXPECT_EQ(ok(env.call("list_sessions", {{"mode", "h2h"}})).size(), 1u);
  exec(env, "DELETE FROM sessions WHERE mode = 'h2h'");
  // An empty result is an empty array, not null, so a caller can loop over it without a check.
  EXPECT_EQ(env.call("list_sessions", {{"mode", "h2h"}}).json, "[]");

  EXPECT_EQ(env.call("get_session", {{"id", 7}}).json, "null");  // another profile's session
  EXPECT_EQ(env.call("get_session", {{"id", 99}}).json, "null");
  EXPECT_EQ(ok(env.call("get_session", {{"id", 5}}))["title"], "mid");
}

TEST(Sessions, AStoredRowThatDoesNotReadRejectsWithDbQuery) {
  TestEnv env;
  // SQLite accepts text in a numeric column when it cannot convert it, so 'soon' is stored as it
  // stands and the problem shows when the row is read.
  exec(env, R"(
    INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 0, 'm', NULL);
    INSERT INTO sessions (id, profile_id, date_created, current_model, mode) VALUES (4, 0, 'soon', 'm', 'normal');)");
  Reply null_mode = env.call("get_session", {{"id", 3}});
  EXPECT_FALSE(null_mode.ok);
  // A NULL mode is an error that names the column. It is not read as normal, although unknown
  // texts become normal on creation.
  EXPECT_EQ(null_mode.error(), R"(ColumnDecode { index: "\"mode\"", source: UnexpectedNullError })");
  Reply text_time = env.call("get_session", {{"id", 4}});
  EXPECT_FALSE(text_time.ok);
  EXPECT_NE(text_time.error().find("date_created"), std::string::npos) << text_time.error();
}

TEST(Sessions, RenameTrimsAndClears) {
  TestEnv env;
  exec(env, "INSERT INTO sessions (id, profile_id, title, current_model, mode) VALUES (3, 0, 'start', 'm', 'normal')");
  struct Case {
    Json args;
    std::string answer;
  };
  // The cases run in order on the same row. "back" and "again" set a title first, so the null and
  // the missing newName after them have something to clear. A name that trims to nothing also
  // clears the title, and inner double spaces are kept.
  const Case cases[] = {
      {{{"id", 3}, {"newName", "  Trip plan \n"}}, R"({"id":3,"title":"Trip plan"})"},
      {{{"id", 3}, {"newName", "\u3000Inner  spaces\u00a0"}}, R"({"id":3,"title":"Inner  spaces"})"},
      {{{"id", 3}, {"newName", " \t\u2028 "}}, R"({"id":3,"title":null})"},
      {{{"id", 3}, {"newName", "back"}}, R"({"id":3,"title":"back"})"},
      {{{"id", 3}, {"newName", nullptr}}, R"({"id":3,"title":null})"},
      {{{"id", 3}, {"newName", "again"}}, R"({"id":3,"title":"again"})"},
      {{{"id", 3}}, R"({"id":3,"title":null})"},
      {{{"id", 9}, {"newName", "ghost"}}, "null"},
  };
  for (const auto& c : cases) {
    Reply r = env.call("rename_session", c.args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, c.answer) << c.args.dump();
    // The unknown session has no row to read back, so only its reply is checked.
    if (c.answer != "null") {
      EXPECT_EQ(ok(env.call("get_session", {{"id", 3}}))["title"], Json::parse(c.answer)["title"]);
    }
  }
}

TEST(Sessions, SetModelTrimsAndStoresEvenTheEmptyText) {
  TestEnv env;
  exec(env, "INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 0, 'm', 'normal')");
  // The reply spells the key current_model, while get_session answers currentModel.
  EXPECT_EQ(env.call("set_session_model", {{"id", 3}, {"model", " \tqwen3:4b\n"}}).json,
            R"({"id":3,"current_model":"qwen3:4b"})");
  EXPECT_EQ(ok(env.call("get_session", {{"id", 3}}))["currentModel"], "qwen3:4b");
  // Unlike a blank session name, which becomes null, a blank model is stored as empty text.
  EXPECT_EQ(env.call("set_session_model", {{"id", 3}, {"model", "   "}}).json, R"({"id":3,"current_model":""})");
  EXPECT_EQ(ok(env.call("get_session", {{"id", 3}}))["currentModel"], "");
  EXPECT_EQ(env.call("set_session_model", {{"id", 4}, {"model", "x"}}).json, "null");
  // null is refused here, although rename_session takes it as a request to clear.
  EXPECT_FALSE(env.call("set_session_model", {{"id", 3}, {"model", nullptr}}).ok);
}

// Session 3 owns a 5,000-node chain with every kind of dependent row, two agents, one of whose
// chats lives in session 4 with a subtree below it, and a system prompt. Session 4 keeps the rest.
void build_doomed_session(TestEnv& env) {
  // Chain node i has id 1000 + i and parent 999 + i, so 1001 is the root and 6000 the deepest.
  // Statement order matters: the SELECTs filling chat_models, cot_thoughts and chat_metrics run
  // before session 4 has chats, so they cover the chain alone. Chat 30 sits under chat 20 but
  // belongs to agent 6 of session 3, which dooms 31 and 32 as well, even though 32 is spoken by
  // the kept agent 9. Chats 21 and 1500 share an image.
  exec(env, R"(
    INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 0, 'm', 'h2h'), (4, 0, 'm', 'h2h');
    INSERT INTO agents (id, model, session_id) VALUES (5, 'a', 3), (6, 'b', 3), (9, 'c', 4);
    INSERT INTO session_system_prompts (session_id, content) VALUES (3, 'doomed'), (4, 'kept');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
    INSERT INTO chats (id, session_id, content, parent_id, agent_id)
      SELECT 1000 + i, 3, 'c' || i, CASE WHEN i = 1 THEN NULL ELSE 999 + i END, CASE WHEN i % 2 = 0 THEN 5 END FROM n;
    INSERT INTO chat_models (chat_id, model) SELECT id, 'm' FROM chats;
    INSERT INTO cot_thoughts (chat_id, content) SELECT id, 't' FROM chats WHERE id % 3 = 0;
    INSERT INTO chat_metrics (chat_id, eval_count) SELECT id, 1 FROM chats WHERE id % 5 = 0;
    INSERT INTO prompt_images (chat_id, path) VALUES (6000, 'deep.png'), (1001, 'root.png');
    INSERT INTO chats (id, session_id, content, parent_id, agent_id) VALUES
      (20, 4, 'kept root', NULL, 9), (21, 4, 'kept child', 20, NULL),
      (30, 4, 'spoken by agent 6', 20, 6), (31, 4, 'below it', 30, NULL), (32, 4, 'and deeper', 31, 9);
    INSERT INTO chat_models (chat_id, model) VALUES (21, 'kept'), (31, 'gone');
    INSERT INTO prompt_images (chat_id, path) VALUES (21, 'shared.png'), (1500, 'shared.png'), (32, 'gone.png');)");
}

TEST(Sessions, DeleteRemovesEverythingThatHangsFromTheSessionAtAnyDepth) {
  TestEnv env;
  build_doomed_session(env);
  EXPECT_EQ(env.call("delete_session", {{"id", 3}}).json, "3");

  EXPECT_EQ(env.call("get_session", {{"id", 3}}).json, "null");
  // Chats 30, 31 and 32 go although they are stored under session 4, because agent 6 goes with
  // session 3 and they hang from its chat.
  EXPECT_EQ(text(env, "SELECT group_concat(id) FROM (SELECT id FROM chats ORDER BY id)"), "20,21");
  EXPECT_EQ(text(env, "SELECT group_concat(id) FROM agents"), "9");
  EXPECT_EQ(text(env, "SELECT group_concat(session_id) FROM session_system_prompts"), "4");
  EXPECT_EQ(text(env, "SELECT group_concat(chat_id || ':' || model) FROM chat_models"), "21:kept");
  // The row of chat 1500 for the same path is gone, but the row of chat 21 has to survive.
  EXPECT_EQ(text(env, "SELECT group_concat(chat_id || ':' || path) FROM prompt_images"), "21:shared.png");
  // The helper gave thoughts and metrics to the doomed chain alone, so none may remain.
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM cot_thoughts"), 0);
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM chat_metrics"), 0);
  // SQLite's check lists each row whose reference points nowhere, so zero means that the delete
  // left no dangling reference in any table.
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM sessions WHERE id = 4"), 1);

  // Foreign keys are on again on the connection that ran the delete.
  EXPECT_EQ(count(env, "SELECT foreign_keys FROM pragma_foreign_keys"), 1);
}

TEST(Sessions, DeleteCleansTheImageStoreOnlyWhenASessionWent) {
  TestEnv env;
  build_doomed_session(env);
  const auto images = env.data_dir() / "corvala" / "images";
  std::filesystem::create_directories(images);
  auto touch = [&](const char* name) { std::ofstream(images / name) << "x"; };
  // orphan.png is named by no row in the database, so whether it is still there tells if the
  // cleaning ran.
  for (const char* name : {"shared.png", "deep.png", "root.png", "gone.png", "orphan.png"}) touch(name);

  // No session was deleted, so the store is left alone, orphan included.
  EXPECT_EQ(env.call("delete_session", {{"id", 99}}).json, "null");
  EXPECT_TRUE(std::filesystem::exists(images / "orphan.png"));

  EXPECT_EQ(env.call("delete_session", {{"id", 3}}).json, "3");
  // The first three lost their last row in the delete, and the orphan never had one. The cleaning
  // goes by what the database still names, not just by what this delete removed.
  for (const char* name : {"deep.png", "root.png", "gone.png", "orphan.png"}) {
    EXPECT_FALSE(std::filesystem::exists(images / name)) << name;
  }
  // Chat 21 in session 4 still uses it, so losing the reference from chat 1500 is not enough to
  // remove the file.
  EXPECT_TRUE(std::filesystem::exists(images / "shared.png"));

  // Puts the marker back. Session 3 is already gone, so a second delete must not clean again.
  touch("orphan.png");
  EXPECT_EQ(env.call("delete_session", {{"id", 3}}).json, "null");
  EXPECT_TRUE(std::filesystem::exists(images / "orphan.png"));
}

TEST(Sessions, DeleteOfAnotherProfilesSessionChangesNothing) {
  TestEnv env;
  exec(env, R"(
    INSERT INTO profiles (id, name) VALUES (1, 'other');
    INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 1, 'm', 'normal');
    INSERT INTO chats (id, session_id, content) VALUES (10, 3, 'kept');)");
  // The session exists under profile 1, yet the answer is the same as for an unknown id.
  EXPECT_EQ(env.call("delete_session", {{"id", 3}}).json, "null");
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM chats"), 1);
  // A number sent as text is not converted, so the call fails before any lookup.
  EXPECT_EQ(env.call("delete_session", {{"id", "3"}}).error(),
            "invalid args `id` for command `delete_session`: invalid type: string \"3\", expected i64");
}

}  // namespace
}  // namespace corvala
