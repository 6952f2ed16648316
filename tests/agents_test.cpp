#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/harness.h"

namespace corvala {
namespace {

using testing::count;
using testing::exec;
using testing::Reply;
using testing::TestEnv;
using testing::text;
using testing::utc_text;

Json ok(const Reply& r) {
  EXPECT_TRUE(r.ok) << r.json;
  return r.ok ? r.value() : Json();
}

// Sessions 3 and 4 of the profile, session 8 of another profile, template 7 and a template 2,
// agent 4 in session 4, so that the next agent gets id 5.
class Agents : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(env, R"(
      INSERT INTO profiles (id, name) VALUES (1, 'other');
      INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 0, 'm', 'h2h'), (4, 0, 'm', 'h2h'),
                                                                         (8, 1, 'm', 'h2h');
      INSERT INTO agent_templates (id, name, model, system_prompt, profile_id, date_created)
        VALUES (7, 'Critic', 'llama3', 'Be harsh', 0, 1736924437), (2, NULL, 'phi', NULL, 0, 1736924437);
      INSERT INTO agents (id, name, model, session_id, date_created) VALUES (4, 'Other', 'x', 4, 1736924437);)");
  }
  Json add(std::int64_t template_id, std::int64_t session_id) {
    return ok(env.call("add_session_agent", {{"templateId", template_id}, {"sessionId", session_id}}));
  }
  Reply update(std::int64_t id, const Json& info) {
    return env.call("update_session_agent", {{"id", id}, {"updateInfo", info}});
  }
  std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& a : list) out.push_back(a["id"].get<std::int64_t>());
    return out;
  }
  TestEnv env;
};

TEST_F(Agents, AddCopiesTheTemplate) {
  Reply r = env.call("add_session_agent", {{"templateId", 7}, {"sessionId", 3}});
  ASSERT_TRUE(r.ok) << r.json;
  const std::string created = utc_text(count(env, "SELECT date_created FROM agents WHERE id = 5"));
  EXPECT_EQ(r.json, R"({"id":5,"name":"Critic","model":"llama3","systemPrompt":"Be harsh","sessionId":3,)"
                    R"("templateId":7,"order":0,"dateCreated":")" +
                        created + R"("})");
  EXPECT_EQ(ok(env.call("get_session_agent", {{"id", 5}, {"sessionId", 3}})).dump(), r.value().dump());

  EXPECT_EQ(add(2, 3)["name"], nullptr);
  EXPECT_EQ(env.call("add_session_agent", {{"templateId", 99}, {"sessionId", 3}}).json, "null");
  Reply no_session = env.call("add_session_agent", {{"templateId", 7}, {"sessionId", 77}});
  EXPECT_FALSE(no_session.ok);
  EXPECT_NE(no_session.error().find("FOREIGN KEY constraint failed"), std::string::npos) << no_session.error();
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM agents"), 3);
}

TEST_F(Agents, OrderedByOrderDescendingThenId) {
  const std::int64_t a = add(7, 3)["id"], b = add(2, 3)["id"], c = add(7, 3)["id"];
  EXPECT_EQ(ids(ok(env.call("get_session_agents", {{"sessionId", 3}}))), (std::vector<std::int64_t>{a, b, c}));
  ok(update(c, {{"order", 1}}));
  ok(update(a, {{"order", -1}}));
  EXPECT_EQ(ids(ok(env.call("get_session_agents", {{"sessionId", 3}}))), (std::vector<std::int64_t>{c, b, a}));

  Reply summaries = env.call("list_all_agents", {{"sessionId", 3}});
  EXPECT_EQ(summaries.json, R"([{"id":7,"name":"Critic","model":"llama3"},{"id":6,"name":null,"model":"phi"},)"
                            R"({"id":5,"name":"Critic","model":"llama3"}])");
  // Without a session: every session of the profile, agent 4 (order 0) after 6 and before 5.
  exec(env, "INSERT INTO agents (id, model, session_id) VALUES (20, 'foreign', 8)");
  for (const Json& args : {Json::object(), Json{{"sessionId", nullptr}}}) {
    EXPECT_EQ(ids(ok(env.call("list_all_agents", args))), (std::vector<std::int64_t>{7, 4, 6, 5}));
  }
  EXPECT_EQ(env.call("get_session_agents", {{"sessionId", 9}}).json, "[]");
  EXPECT_EQ(env.call("list_all_agents", {{"sessionId", 9}}).json, "[]");
}

TEST_F(Agents, LookupBySessionOrByProfile) {
  add(7, 3);  // 5
  EXPECT_EQ(env.call("get_session_agent", {{"id", 4}, {"sessionId", 3}}).json, "null");
  EXPECT_EQ(ok(env.call("get_session_agent", {{"id", 4}, {"sessionId", 4}}))["name"], "Other");
  EXPECT_EQ(ok(env.call("get_global_session_agent", {{"id", 4}}))["sessionId"], 4);
  EXPECT_EQ(ok(env.call("get_global_session_agent", {{"id", 5}}))["sessionId"], 3);
  exec(env, "INSERT INTO agents (id, model, session_id) VALUES (20, 'foreign', 8)");
  EXPECT_EQ(env.call("get_global_session_agent", {{"id", 20}}).json, "null");
  EXPECT_EQ(env.call("get_global_session_agent", {{"id", 21}}).json, "null");
}

TEST_F(Agents, UpdateTable) {
  add(7, 3);  // agent 5 of session 3 from template 7
  struct Case {
    Json info;
    // name, model, system_prompt, session_id, template_id, order as stored afterwards
    std::string stored;
  };
  const Case cases[] = {
      {Json::object(), "Critic|llama3|Be harsh|3|7|0"},
      {{{"name", "  Spaced  "}}, "  Spaced  |llama3|Be harsh|3|7|0"},
      {{{"name", ""}}, "NULL|llama3|Be harsh|3|7|0"},
      {{{"name", "Back"}, {"model", ""}}, "Back|llama3|Be harsh|3|7|0"},
      {{{"model", " qwen "}, {"name", nullptr}}, "Back| qwen |Be harsh|3|7|0"},
      {{{"systemPrompt", ""}}, "Back| qwen |NULL|3|7|0"},
      {{{"systemPrompt", "Calm"}, {"templateId", nullptr}}, "Back| qwen |Calm|3|7|0"},
      {{{"templateId", Json::array({nullptr})}}, "Back| qwen |Calm|3|NULL|0"},
      {{{"templateId", Json::array({2})}, {"order", -3}}, "Back| qwen |Calm|3|2|-3"},
      {{{"sessionId", 4}, {"order", nullptr}, {"unknown", true}}, "Back| qwen |Calm|4|2|-3"},
      {{{"order", 9}, {"sessionId", nullptr}}, "Back| qwen |Calm|4|2|9"},
      // The array form: the six members in order.
      {Json::array({"Arr", nullptr, nullptr, 3, Json::array({7}), nullptr}), "Arr| qwen |Calm|3|7|9"},
      {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}), "Arr| qwen |Calm|3|7|9"},
  };
  const std::string row_sql =
      "SELECT IFNULL(name, 'NULL') || '|' || model || '|' || IFNULL(system_prompt, 'NULL') || '|' || session_id"
      " || '|' || IFNULL(template_id, 'NULL') || '|' || \"order\" FROM agents WHERE id = 5";
  for (const auto& c : cases) {
    Reply r = update(5, c.info);
    ASSERT_TRUE(r.ok) << c.info.dump() << " " << r.json;
    EXPECT_EQ(text(env, row_sql), c.stored) << c.info.dump();
    EXPECT_EQ(r.value(), ok(env.call("get_global_session_agent", {{"id", 5}}))) << c.info.dump();
  }
  Reply full = update(5, Json::object());
  EXPECT_EQ(full.json.substr(0, full.json.find("\"dateCreated\"")),
            R"({"id":5,"name":"Arr","model":" qwen ","systemPrompt":"Calm","sessionId":3,"templateId":7,"order":9,)");
  EXPECT_EQ(update(6, {{"name", "ghost"}}).json, "null");
}

TEST_F(Agents, UpdateInfoThatCannotBeReadRejectsTheCall) {
  add(7, 3);
  const std::string prefix = "invalid args `updateInfo` for command `update_session_agent`: ";
  const std::pair<Json, std::string> cases[] = {
      {{{"templateId", Json::array()}}, "invalid length 0, expected a tuple of size 1"},
      {{{"templateId", 7}}, "invalid type: integer 7, expected a tuple of size 1"},
      {{{"templateId", "7"}}, "invalid type: string \"7\", expected a tuple of size 1"},
      {{{"templateId", Json::array({1, 2})}}, "invalid length 2, expected fewer elements in array"},
      {{{"templateId", Json::array({"x"})}}, "invalid type: string \"x\", expected i64"},
      {{{"name", 3}}, "invalid type: integer 3, expected a string"},
      {{{"order", 1.5}}, "invalid type: floating point 1.5, expected i64"},
      {{{"sessionId", "3"}}, "invalid type: string \"3\", expected i64"},
      {Json::array({nullptr, nullptr}), "invalid length 2, expected struct AgentUpdate with 6 elements"},
      {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 7, expected fewer elements in array"},
      {"x", "invalid type: string \"x\", expected struct AgentUpdate"},
      {nullptr, "invalid type: null, expected struct AgentUpdate"},
  };
  for (const auto& [info, reason] : cases) {
    Reply r = update(5, info);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), prefix + reason) << info.dump();
  }
  EXPECT_EQ(env.call("update_session_agent", {{"id", 5}}).error(),
            prefix + "command update_session_agent missing required key updateInfo");
  EXPECT_EQ(text(env, "SELECT name FROM agents WHERE id = 5"), "Critic");
}

TEST_F(Agents, UpdateRefusedByForeignKeysLeavesTheAgent) {
  add(7, 3);
  for (const Json& info : {Json{{"sessionId", 77}}, Json{{"templateId", Json::array({99})}, {"name", "x"}}}) {
    Reply r = update(5, info);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error().find("FOREIGN KEY constraint failed"), std::string::npos) << r.error();
  }
  EXPECT_EQ(text(env, "SELECT name || session_id || template_id FROM agents WHERE id = 5"), "Critic37");
}

TEST_F(Agents, DeleteRemovesTheAgentsChatsWithTheirSubtreesAtAnyDepth) {
  add(7, 3);  // 5
  // A 1,500-node chain below a chat of agent 5, and chats of the session that stay.
  exec(env, R"(
    INSERT INTO chats (id, session_id, content) VALUES (10, 3, 'root');
    INSERT INTO chats (id, session_id, content, parent_id, agent_id) VALUES (11, 3, 'spoken', 10, 5),
                                                                          (12, 3, 'sibling', 10, NULL);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
    INSERT INTO chats (id, session_id, content, parent_id) SELECT 100 + i, 3, 'deep', CASE WHEN i = 1 THEN 11 ELSE 99 + i END FROM n;
    INSERT INTO chat_models (chat_id, model) SELECT id, 'm' FROM chats;
    INSERT INTO prompt_images (chat_id, path) VALUES (1600, 'deep.png'), (12, 'kept.png');)");
  EXPECT_EQ(env.call("delete_session_agent", {{"id", 5}}).json, "5");
  EXPECT_EQ(text(env, "SELECT group_concat(id) FROM (SELECT id FROM chats ORDER BY id)"), "10,12");
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM chat_models"), 2);
  EXPECT_EQ(text(env, "SELECT group_concat(path) FROM prompt_images"), "kept.png");
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  EXPECT_EQ(env.call("get_global_session_agent", {{"id", 5}}).json, "null");
  EXPECT_EQ(env.call("delete_session_agent", {{"id", 5}}).json, "null");
  EXPECT_EQ(count(env, "SELECT COUNT(*) FROM agents"), 1);
}

TEST_F(Agents, DeletingSessionOrTemplate) {
  add(7, 3);
  add(7, 4);  // 6
  EXPECT_EQ(env.call("delete_agent_template", {{"id", 7}}).json, "7");
  EXPECT_EQ(text(env, "SELECT group_concat(IFNULL(template_id, 'NULL')) FROM agents WHERE id IN (5, 6)"), "NULL,NULL");
  EXPECT_EQ(ok(env.call("get_session_agent", {{"id", 5}, {"sessionId", 3}}))["templateId"], nullptr);
  EXPECT_EQ(ok(env.call("get_session_agent", {{"id", 5}, {"sessionId", 3}}))["name"], "Critic");
  EXPECT_EQ(env.call("delete_session", {{"id", 3}}).json, "3");
  EXPECT_EQ(env.call("get_session_agents", {{"sessionId", 3}}).json, "[]");
  EXPECT_EQ(ids(ok(env.call("get_session_agents", {{"sessionId", 4}}))), (std::vector<std::int64_t>{4, 6}));
}

// ---- agent templates ----

TEST(AgentTemplates, AddGetListDelete) {
  TestEnv env;
  EXPECT_EQ(env.call("list_all_agent_templates").json, "[]");
  exec(env, R"(
    INSERT INTO profiles (id, name) VALUES (1, 'other');
    INSERT INTO agent_templates (id, model, profile_id) VALUES (6, 'foreign', 1);)");
  Reply r = env.call("add_agent_template", {{"model", "  llama3  "}});
  ASSERT_TRUE(r.ok) << r.json;
  const std::string created = utc_text(count(env, "SELECT date_created FROM agent_templates WHERE id = 7"));
  EXPECT_LE(std::abs(count(env, "SELECT date_created FROM agent_templates WHERE id = 7") - std::time(nullptr)), 5);
  EXPECT_EQ(r.json,
            R"({"id":7,"name":null,"model":"  llama3  ","systemPrompt":null,"dateCreated":")" + created + "\"}");
  EXPECT_EQ(env.call("get_agent_template", {{"id", 7}}).json, r.json);
  EXPECT_EQ(ok(env.call("add_agent_template", {{"model", ""}}))["model"], "");
  EXPECT_EQ(env.call("list_all_agent_templates").json,
            R"([{"id":7,"name":null,"model":"  llama3  "},{"id":8,"name":null,"model":""}])");
  EXPECT_EQ(env.call("get_agent_template", {{"id", 6}}).json, "null");  // another profile's
  EXPECT_EQ(env.call("get_agent_template", {{"id", 99}}).json, "null");
  EXPECT_EQ(env.call("delete_agent_template", {{"id", 8}}).json, "8");
  EXPECT_EQ(env.call("delete_agent_template", {{"id", 8}}).json, "null");
  EXPECT_EQ(env.call("add_agent_template", {{"model", nullptr}}).error(),
            "invalid args `model` for command `add_agent_template`: invalid type: null, expected a string");
}

TEST(AgentTemplates, UpdateTrimsThenKeepsClearsOrReplaces) {
  TestEnv env;
  exec(env,
       "INSERT INTO agent_templates (id, name, model, system_prompt, profile_id)"
       " VALUES (3, 'filler', 'f', NULL, 0), (7, 'Critic', 'llama3', 'Be harsh', 0)");
  struct Case {
    Json args;
    std::string answer_prefix;  // the answer up to dateCreated
  };
  const Case cases[] = {
      {Json::object(), R"({"id":7,"name":"Critic","model":"llama3","systemPrompt":"Be harsh",)"},
      {{{"name", "  Judge \n"}}, R"({"id":7,"name":"Judge","model":"llama3","systemPrompt":"Be harsh",)"},
      {{{"name", "   "}}, R"({"id":7,"name":null,"model":"llama3","systemPrompt":"Be harsh",)"},
      {{{"name", "Back"}, {"model", " \t"}}, R"({"id":7,"name":"Back","model":"llama3","systemPrompt":"Be harsh",)"},
      {{{"model", ""}, {"name", nullptr}}, R"({"id":7,"name":"Back","model":"llama3","systemPrompt":"Be harsh",)"},
      {{{"model", " qwen3 "}}, R"({"id":7,"name":"Back","model":"qwen3","systemPrompt":"Be harsh",)"},
      {{{"systemPrompt", "\u3000Line one\n  line two \n"}},
       R"({"id":7,"name":"Back","model":"qwen3","systemPrompt":"Line one\n  line two",)"},
      {{{"systemPrompt", ""}}, R"({"id":7,"name":"Back","model":"qwen3","systemPrompt":null,)"},
      {{{"systemPrompt", nullptr}, {"model", nullptr}},
       R"({"id":7,"name":"Back","model":"qwen3","systemPrompt":null,)"},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["id"] = 7;
    Reply r = env.call("update_agent_template", args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json.substr(0, r.json.find("\"dateCreated\"")), c.answer_prefix) << c.args.dump();
    EXPECT_EQ(env.call("get_agent_template", {{"id", 7}}).json, r.json);
  }
  EXPECT_EQ(text(env, "SELECT name || model FROM agent_templates WHERE id = 3"), "fillerf");
  EXPECT_EQ(env.call("update_agent_template", {{"id", 9}, {"name", "x"}}).json, "null");
  EXPECT_EQ(env.call("update_agent_template", {{"id", 7}, {"name", 1}}).error(),
            "invalid args `name` for command `update_agent_template`: invalid type: integer 1, expected a string");
}

}  // namespace
}  // namespace corvala
