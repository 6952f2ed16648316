// The turn writer: the chain of nodes it writes, the messages after each insert, and its
// transactions.
#include <gtest/gtest.h>

#include "chat_gen/turn.h"
#include "errors/error.h"
#include "support/chat_fixtures.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::add_agent;
using testing::add_chat;
using testing::add_session;
using testing::count_rows;
using testing::RecordingChannel;
using testing::TestEnv;

// One chats row with its model, as the database holds it. NULL columns become nullopt, so a root,
// or a node without agent or model, can be told from one that has a value.
struct StoredNode {
  std::optional<std::int64_t> parent;
  std::string role, content;
  bool completed;
  std::optional<std::int64_t> agent;
  std::optional<std::string> model;
  // 1 on the node selected among its siblings; the last test sees an older root drop to 0.
  std::int64_t priority;
};

// Reads one node by id. The LEFT JOIN keeps a node that has no chat_models row and lets its model
// read as NULL, where an inner join would lose the node altogether.
StoredNode stored(db::Connection& c, std::int64_t id) {
  auto st = c.prepare(
      "SELECT parent_id, role, content, completed, agent_id, model, priority FROM chats"
      " LEFT JOIN chat_models ON chat_id = id WHERE id = ?1");
  st.bind(1, id);
  EXPECT_TRUE(st.step()) << id;
  return {st.is_null(0) ? std::nullopt : std::optional<std::int64_t>(st.get_i64(0)),
          st.get_text(1),
          st.get_text(2),
          st.get_i64(3) != 0,
          st.is_null(4) ? std::nullopt : std::optional<std::int64_t>(st.get_i64(4)),
          st.is_null(5) ? std::nullopt : std::optional<std::string>(st.get_text(5)),
          st.get_i64(6)};
}

TEST(TurnWriter, EachNodeHangsUnderTheOneBeforeAndIsReportedRightAfterItsInsert) {
  TestEnv env;
  std::int64_t s, top, agent;
  {
    auto c = env.conn();
    s = add_session(*c);
    top = add_chat(*c, s, {std::nullopt, "user", "before", 1});
    agent = add_agent(*c, s, std::string("Ann"), "m-ann", std::nullopt, 1);
  }
  RecordingChannel channel;
  std::vector<std::pair<std::int64_t, std::size_t>> told;  // answer id, messages sent by then
  // The callback notes how many messages the channel had received when an answer was announced,
  // which lets the end of the test check the order of the two.
  TurnWriter turn(env.state().pool, s, top, channel,
                  [&](std::int64_t id) { told.emplace_back(id, channel.messages().size()); });

  turn.begin();
  const auto sys = turn.system_prompt({.content = "be brief"});
  // The name goes only into the message, as "Ann: speak"; the stored content stays "speak" and the
  // row carries the agent id.
  const auto named = turn.system_prompt({.content = "speak", .agent = agent, .name = "Ann"});
  // User text is stored untrimmed, and an empty image list still appears in the message as an
  // empty array.
  const auto user = turn.user_prompt({.text = " q ", .image_paths = std::vector<std::string>{}});
  // An answer starts out as an empty assistant row that is not completed.
  const auto answer = turn.answer({.model = "m1", .agent = agent});
  EXPECT_EQ(turn.parent(), answer);
  turn.commit();
  // The next transaction goes on under the last node.
  turn.begin();
  const auto marker = turn.system_prompt({.content = "Ann is talking"});
  const auto next = turn.answer({.model = "m1"});
  turn.commit();

  auto c = env.conn();
  struct Case {
    std::int64_t id;
    std::optional<std::int64_t> parent;
    std::string role, content;
    bool completed;
    std::optional<std::int64_t> agent;
    std::optional<std::string> model;
  };
  // Each parent is the id from the row above, beginning with the chat that was there before the
  // turn. The marker hanging under answer shows that the chain carries on across the commit.
  const Case cases[] = {
      {sys, top, "system", "be brief", true, std::nullopt, std::nullopt},
      {named, sys, "system", "speak", true, agent, std::nullopt},
      {user, named, "user", " q ", true, std::nullopt, std::nullopt},
      {answer, user, "assistant", "", false, agent, "m1"},
      {marker, answer, "system", "Ann is talking", true, std::nullopt, std::nullopt},
      {next, marker, "assistant", "", false, std::nullopt, "m1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.content);
    const StoredNode n = stored(*c, k.id);
    EXPECT_EQ(n.parent, k.parent);
    EXPECT_EQ(n.role, k.role);
    EXPECT_EQ(n.content, k.content);
    EXPECT_EQ(n.completed, k.completed);
    EXPECT_EQ(n.agent, k.agent);
    EXPECT_EQ(n.model, k.model);
    // Every node here is the only child of its parent and therefore the selected one.
    EXPECT_EQ(n.priority, 1);
  }

  const auto texts = channel.messages();
  const auto msgs = channel.json_messages();
  // Must stop on a wrong count, because the checks below index up to the sixth message.
  ASSERT_EQ(msgs.size(), 6u);
  // Compared as raw text to fix the order of the keys as well; most other messages are checked
  // field by field after parsing.
  EXPECT_EQ(texts[0], R"({"type":"systemPrompt","id":)" + std::to_string(sys) + R"(,"text":"be brief"})");
  EXPECT_EQ(msgs[1]["text"], "Ann: speak");
  EXPECT_EQ(msgs[2]["type"], "userPrompt");
  EXPECT_EQ(msgs[2]["id"], user);
  EXPECT_EQ(msgs[2]["images"], Json::array());
  EXPECT_EQ(texts[3], R"({"type":"responseInfo","id":)" + std::to_string(answer) + "}");
  EXPECT_EQ(msgs[4]["text"], "Ann is talking");
  EXPECT_EQ(msgs[5]["id"], next);
  // Each answer is told of before the page hears of it.
  EXPECT_EQ(told, (std::vector<std::pair<std::int64_t, std::size_t>>{{answer, 3}, {next, 5}}));
}

// Covers both ends of a transaction: a writer destroyed with one still open leaves the database as
// it was, and a later writer on the same channel shows its nodes to other connections only after
// commit.
TEST(TurnWriter, NodesAreSeenOnlyAtTheCommitAndAnOpenTransactionIsRolledBack) {
  TestEnv env;
  std::int64_t s, old_root;
  {
    auto c = env.conn();
    s = add_session(*c);
    old_root = add_chat(*c, s, {std::nullopt, "user", "old", 1});
  }
  RecordingChannel channel;
  {
    // With no parent the first node becomes a new root beside the old one. The inner block
    // matters, since leaving it destroys the writer and so triggers the rollback.
    TurnWriter turn(env.state().pool, s, std::nullopt, channel);
    turn.begin();
    turn.user_prompt({.text = "q"});
    turn.answer({.model = "m1"});
    // A failure on the way (a channel that went away, say) leaves the writer with its
    // transaction open.
    channel.fail_sends();
    EXPECT_THROW(turn.system_prompt({.content = "x"}), Error);
  }
  auto c = env.conn();
  EXPECT_EQ(count_rows(*c, "SELECT COUNT(*) FROM chats"), 1);
  // Adding a root takes the selection from the old one, as the end of this test shows, so a 1 here
  // means that this change was undone along with the inserts.
  EXPECT_EQ(testing::priority_of(*c, old_root), 1);
  EXPECT_EQ(channel.messages().size(), 2u) << "messages already sent stay sent";

  channel.fail_sends(false);
  TurnWriter turn(env.state().pool, s, std::nullopt, channel);
  turn.begin();
  const auto root = turn.user_prompt({.text = "q"});
  // c is a connection of its own and sees just what has been committed.
  EXPECT_EQ(count_rows(*c, "SELECT COUNT(*) FROM chats"), 1) << "visible before the commit";
  turn.commit();
  EXPECT_EQ(count_rows(*c, "SELECT COUNT(*) FROM chats"), 2);
  // A new root is the selected one among the roots.
  EXPECT_EQ(testing::priority_of(*c, root), 1);
  // The older root gave up the selection in the same transaction.
  EXPECT_EQ(testing::priority_of(*c, old_root), 0);
}

}  // namespace
}  // namespace corvala
