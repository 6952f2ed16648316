// The chat tree: inserting nodes, the current-branch walk, versions, the Chat record and the
// branch commands.
#include <gtest/gtest.h>

#include <map>

#include "image/store.h"
#include "models/chat.h"
#include "responses/llm_streams.h"
#include "responses/tree.h"
#include "support/chat_fixtures.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::add_chat;
using testing::add_session;
using testing::NodeSpec;
using testing::TestEnv;

// Keeps the order of the rows, so a comparison with an expected list checks the sequence as well
// as which chats are there.
std::vector<std::int64_t> ids(const std::vector<ChatRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// The same for a command's JSON answer: the ids come out in array order, and an empty array gives
// an empty list.
std::vector<std::int64_t> ids(const Json& chats) {
  std::vector<std::int64_t> out;
  for (const auto& c : chats) out.push_back(c["id"].get<std::int64_t>());
  return out;
}

// A tree described by labels: each node names its parent label ("" for a root).
struct Node {
  // Labels must be unique within a tree, and a parent must be listed before its children: the
  // insert loop finds the parent's id by label and throws when it is not there yet.
  std::string label, parent;
  int priority;
  bool completed;
  std::int64_t date;
};

// One row of the walk table: the tree to build, where to start, and the labels expected from the
// top down.
struct WalkCase {
  const char* name;
  std::vector<Node> tree;
  std::string start_parent;  // "" = the roots
  // No value lets every row through, true only completed rows, false only unfinished ones.
  std::optional<bool> filter;
  // The start parent itself is not part of the answer: starting at "r", the first label is one of
  // its children.
  std::vector<std::string> expected;
};

// At each level the walk takes the child with the highest priority, and the earliest date decides
// between equals. In the "equal priority" case both roots have priority 0 and dates 5 and 2, so
// "b" wins although it was inserted second.
TEST(CurrentBranch, WalkTable) {
  // The filter works differently at the start level and below it. Among the starting nodes it
  // applies before the choice: with "b" selected but unfinished, "a" (date 1) beats "c" (date 3).
  // Further down it applies after the choice: "y" is chosen for its priority, fails the filter and
  // ends the walk, and the finished "x" is not tried instead.
  const std::vector<WalkCase> cases = {
      {"empty session", {}, "", std::nullopt, {}},
      {"selected root starts", {{"a", "", 0, true, 1}, {"b", "", 1, true, 2}}, "", std::nullopt, {"b"}},
      {"equal priority: earliest root", {{"a", "", 0, true, 5}, {"b", "", 0, true, 2}}, "", std::nullopt, {"b"}},
      {"follows the highest child",
       {{"r", "", 1, true, 1}, {"x", "r", 0, true, 2}, {"y", "r", 1, true, 3}, {"z", "y", 1, true, 4}},
       "",
       std::nullopt,
       {"r", "y", "z"}},
      {"only child at priority 0 is still taken",
       {{"r", "", 1, true, 1}, {"x", "r", 0, true, 2}},
       "",
       std::nullopt,
       {"r", "x"}},
      {"filter: unfinished answer ends the walk",
       {{"s", "", 1, true, 1}, {"u", "s", 1, true, 2}, {"a", "u", 1, false, 3}, {"b", "a", 1, true, 4}},
       "",
       true,
       {"s", "u"}},
      {"filter: unfinished selected root skipped at the start level",
       {{"a", "", 0, true, 1}, {"b", "", 1, false, 2}, {"c", "", 0, true, 3}},
       "",
       true,
       {"a"}},
      {"filter after the choice: no other child tried",
       {{"r", "", 1, true, 1}, {"x", "r", 0, true, 2}, {"y", "r", 1, false, 3}},
       "",
       true,
       {"r"}},
      {"unfinished rows only", {{"a", "", 1, false, 1}, {"b", "a", 1, true, 2}}, "", false, {"a"}},
      {"from a level below the roots",
       {{"r", "", 1, true, 1}, {"x", "r", 1, true, 2}, {"y", "r", 0, true, 3}, {"z", "y", 1, true, 4}},
       "r",
       std::nullopt,
       {"x"}},
  };
  // Each case gets an environment of its own, so rows of an earlier tree cannot take part in a
  // later walk.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv env;
    auto c = env.conn();
    const auto session = add_session(*c);
    const auto other = add_session(*c);
    // Noise in another session: roots and children that must never appear.
    const auto noise = add_chat(*c, other, {std::nullopt, "user", "n", 1, true, 0, std::nullopt, std::nullopt});
    add_chat(*c, other, {noise, "user", "n", 1, true, 0, std::nullopt, std::nullopt});
    std::map<std::string, std::int64_t> by_label;
    std::map<std::int64_t, std::string> label_of;
    // Inserts in table order and records both directions: label to id for finding parents, id to
    // label for turning the result back into readable names.
    for (const auto& n : tc.tree) {
      std::optional<std::int64_t> parent;
      if (!n.parent.empty()) parent = by_label.at(n.parent);
      const auto id = add_chat(*c, session, {parent, "user", n.label, n.priority, n.completed, n.date});
      by_label[n.label] = id;
      label_of[id] = n.label;
    }
    // Stays without a value for an empty label, which makes the walk start among the roots.
    std::optional<std::int64_t> start;
    if (!tc.start_parent.empty()) start = by_label.at(tc.start_parent);
    std::vector<std::string> got;
    // An id that is not in this tree gets an empty label from the map instead of throwing, so a
    // stray row shows up as a mismatch in the comparison below.
    for (auto id : ids(current_branch(*c, session, start, tc.filter))) got.push_back(label_of[id]);
    EXPECT_EQ(got, tc.expected);
  }
}

// History is read upwards from a given chat, and here completion only decides what is listed, not
// how far the climb goes. From a2 it passes a2 (unfinished), u2, a1 (unfinished) and u1, and
// returns u1 and u2 with the root first. The branch walk with a true filter would have stopped at
// a1.
TEST(CurrentBranch, HistoryLeavesOutUnfinishedRowsButWalksOn) {
  TestEnv env;
  auto c = env.conn();
  const auto s = add_session(*c);
  const auto u1 = add_chat(*c, s, {std::nullopt, "user", "q1", 1});
  const auto a1 = add_chat(*c, s, {u1, "assistant", "stopped", 1, false});
  const auto u2 = add_chat(*c, s, {a1, "user", "q2", 1});
  const auto a2 = add_chat(*c, s, {u2, "assistant", "", 1, false});
  EXPECT_EQ(ids(load_history(*c, s, a2)), (std::vector<std::int64_t>{u1, u2}));
}

// A new chat becomes the selected one among its siblings, meaning chats with the same session and
// the same parent. Roots have no parent value to tell sessions apart, so the root of the other
// session is there to catch a demotion that reaches too far.
TEST(InsertChat, DemotesOnlyItsOwnSiblingsAndStoresTheModel) {
  TestEnv env;
  auto c = env.conn();
  const auto s = add_session(*c);
  const auto other = add_session(*c);
  const auto r1 = add_chat(*c, s, {std::nullopt, "user", "r1", 1});
  const auto foreign_root = add_chat(*c, other, {std::nullopt, "user", "x", 1});
  const auto k1 = add_chat(*c, s, {r1, "assistant", "k1", 1});

  ImageBatch images;
  db::Transaction tx(*c);
  // No parent is given, so this is a root: r2 gets priority 1 and r1 drops to 0, while k1 one
  // level down is left alone.
  const auto r2 = insert_chat(*c, {.session_id = s, .role = ChatRole::User, .content = "r2"}, images);
  // Goes under r1 although r1 is no longer the selected root; only k1, the other child of r1, is
  // demoted by it.
  const auto k2 = insert_chat(
      *c, {.session_id = s, .role = ChatRole::Assistant, .parent_id = r1, .completed = false, .model = "llama"},
      images);
  tx.commit();

  EXPECT_EQ(testing::priority_of(*c, r1), 0);
  EXPECT_EQ(testing::priority_of(*c, r2.id), 1);
  EXPECT_EQ(testing::priority_of(*c, foreign_root), 1);
  EXPECT_EQ(testing::priority_of(*c, k1), 0);
  EXPECT_EQ(testing::priority_of(*c, k2.id), 1);
  // No date was passed in, so the insert supplied it; a fixed lower bound avoids comparing with
  // the clock.
  EXPECT_GT(r2.date_created, 1700000000);
  // Starts below r1 on purpose. From the roots the walk would take r2, which has no children, and
  // k2 would not be seen.
  auto rows = current_branch(*c, s, r1, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].model, std::optional<std::string>("llama"));
  EXPECT_FALSE(rows[0].completed);
}

// Builds a two-chat branch with side rows in the other tables, then checks the record's keys,
// values and nulls. The key list is compared in order, so moving a field counts as a change.
TEST(ChatRecord, KeysInOrderWithNullsAndVersions) {
  TestEnv env;
  auto c = env.conn();
  const auto s = add_session(*c);
  // Fixed dates make the formatted time predictable. The selected root is b, so chats[0] is b and
  // chats[1] is its answer.
  const auto a = add_chat(*c, s, {std::nullopt, "user", "first", 0, true, 1700000000});
  const auto b = add_chat(*c, s, {std::nullopt, "user", "second", 1, true, 1700000001});
  const auto child = add_chat(*c, s, {b, "assistant", "hi", 1, true, 1700000002, std::nullopt, std::string("m")});
  // The thoughts, metrics, images and model sit in tables of their own and are joined to the chat
  // by id.
  c->prepare("INSERT INTO cot_thoughts (chat_id, content, thought_for_milli) VALUES (?1, 'hmm', 1500)")
      .bind(1, child)
      .run();
  // Only two of the metrics are filled in, so the others must come out as null while these keep
  // their numbers.
  c->prepare("INSERT INTO chat_metrics (chat_id, total_duration_nano, eval_count) VALUES (?1, 10, 3)")
      .bind(1, child)
      .run();
  // Both rows use ?1, so one bind gives both images to b.
  c->prepare("INSERT INTO prompt_images (chat_id, origin, path) VALUES (?1, 'Clipboard', 'x.png'), (?1, 'f', 'y.png')")
      .bind(1, b)
      .run();

  auto chats = attach_versions(*c, current_branch(*c, s, std::nullopt, std::nullopt));
  ASSERT_EQ(chats.size(), 2u);
  const OJson root = chats[0].to_json();
  std::vector<std::string> keys;
  for (auto it = root.begin(); it != root.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "sessionId",
                                            "role",
                                            "content",
                                            "imageCount",
                                            "completed",
                                            "dateCreated",
                                            "dateEdited",
                                            "model",
                                            "parentId",
                                            "thoughts",
                                            "thoughtFor",
                                            "totalDuration",
                                            "loadDuration",
                                            "promptEvalCount",
                                            "promptEvalDuration",
                                            "evalCount",
                                            "evalDuration",
                                            "agentId",
                                            "versions"}));
  EXPECT_EQ(root["imageCount"], 2);
  // b was created at 1700000001, one second after 22:13:20 UTC, and the text is in UTC with a Z.
  EXPECT_EQ(root["dateCreated"], "2023-11-14T22:13:21Z");
  EXPECT_TRUE(root["dateEdited"].is_null());
  EXPECT_TRUE(root["parentId"].is_null());
  // The versions are all siblings including the chat itself, so the unselected root a is listed
  // too.
  EXPECT_EQ(root["versions"], OJson::array({a, b}));
  const OJson ans = chats[1].to_json();
  // A chat without images has null here, not 0.
  EXPECT_TRUE(ans["imageCount"].is_null());
  EXPECT_EQ(ans["model"], "m");
  EXPECT_EQ(ans["thoughts"], "hmm");
  EXPECT_EQ(ans["thoughtFor"], 1500);
  EXPECT_EQ(ans["totalDuration"], 10);
  EXPECT_TRUE(ans["loadDuration"].is_null());
  EXPECT_EQ(ans["evalCount"], 3);
  // A chat without siblings still lists itself.
  EXPECT_EQ(ans["versions"], OJson::array({child}));
  EXPECT_TRUE(attach_versions(*c, {}).empty());
}

// The branch commands write their JSON text directly; it must be the library's text, byte for
// byte, whatever the content holds.
TEST(ChatRecord, DirectJsonTextMatchesTheLibrary) {
  TestEnv env;
  auto c = env.conn();
  const auto s = add_session(*c);
  // The zero byte is added as a single character because a string literal converted to std::string
  // would end at it. The rest covers the short escapes, other control bytes, the delete byte,
  // characters of two, three and four bytes, and a slash, which needs no escape.
  const std::string tricky = std::string("quote \" backslash \\ tab \t nl \n cr \r bs \b ff \f nul ") + '\0' +
                             "\x01\x1f del \x7f ünï €😀 </script>";
  const auto agent = testing::add_agent(*c, s, "A", "m:7b", std::nullopt, 0);
  const auto root = add_chat(*c, s, {std::nullopt, "user", tricky, 1, true, 1700000000});
  const auto answer = add_chat(
      *c, s, {root, "assistant", "", 1, false, 1700000001, std::optional<std::int64_t>(agent), std::string("m:7b")});
  // A second answer with priority 0 stays out of the branch but gives the selected answer a
  // versions list of two.
  add_chat(*c, s, {root, "assistant", "older", 0, true, 1700000002});
  // The thoughts carry the same difficult text, so escaping is checked in a second field and not
  // only in the content.
  c->prepare("INSERT INTO cot_thoughts (chat_id, content, thought_for_milli) VALUES (?1, ?2, 9)")
      .bind(1, answer)
      .bind(2, tricky)
      .run();
  // The first duration is the largest signed 64-bit value, which would lose digits if it went
  // through a double. The zero beside it must be written as 0, not as null.
  c->prepare(
       "INSERT INTO chat_metrics (chat_id, total_duration_nano, load_duration_nano, prompt_eval_count,"
       " prompt_eval_duration_nano, eval_count, eval_duration_nano) VALUES (?1, 9223372036854775807, 0, 1, 2,"
       " 3, 4)")
      .bind(1, answer)
      .run();
  c->prepare("INSERT INTO prompt_images (chat_id, origin, path) VALUES (?1, 'f', 'y.png')").bind(1, root).run();
  const auto chats = current_branch_with_versions(*c, s, std::nullopt);
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(current_branch_json(*c, s, std::nullopt), chats_to_json(chats).dump());
  // With a starting chat the branch begins below it, so this compares the answer alone.
  EXPECT_EQ(current_branch_json(*c, s, root), chats_to_json(current_branch_with_versions(*c, s, root)).dump());
  // An unknown session is simply an empty branch at this level; refusing it is left to the
  // get_current_branch command.
  EXPECT_EQ(current_branch_json(*c, s + 1, std::nullopt), "[]");

  // The rows are read from the tables, not the view: the same values, column for column.
  const auto text_of = [&](db::Statement& st) {
    // Both readings go through the same writer with the same arguments, so a difference can only
    // come from the columns read.
    std::string out;
    ChatRowReader(st).write_json(out, nullptr);
    return out;
  };
  std::vector<std::string> from_view, from_tables;
  // This local hides the ids() helpers for the rest of the test.
  const std::vector<std::int64_t> ids = {root, answer};
  for (const auto id : ids) {
    auto st = c->prepare("SELECT * FROM v_complete_chats WHERE id = ?1");
    st.bind(1, id);
    ASSERT_TRUE(st.step());
    from_view.push_back(text_of(st));
  }
  // The last id belongs to no chat and must produce no call; an extra row would make the two lists
  // differ in length.
  for_each_chat_row(*c, {root, answer, 999999}, [&](const ChatRowReader& row) {
    std::string out;
    row.write_json(out, nullptr);
    from_tables.push_back(out);
  });
  EXPECT_EQ(from_tables, from_view);

  // The rows come in the order of the ids given, whatever their values; a missing id is skipped.
  for (const auto& order : std::vector<std::vector<std::int64_t>>{
           {answer, root}, {answer, 999999, root}, {999999, answer, answer - 1, root}}) {
    // answer - 1 is root's own id, as root was inserted just before, so the last list names root
    // twice and expects its row twice. The lists also put the larger id first, which reading in
    // key order would get wrong.
    std::vector<std::int64_t> expected, got;
    for (const auto id : order) {
      if (id != 999999) expected.push_back(id);
    }
    for_each_chat_row(*c, order, [&](const ChatRowReader& row) { got.push_back(row.read().id); });
    EXPECT_EQ(got, expected);
  }

  // Every special byte at every place of an eight-byte word, and text around it.
  const std::vector<std::string> specials = {"\"",   "\\",       "\n",           std::string(1, '\0'), "\x1f",
                                             "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (const auto& special : specials) {
    // Ten offsets cover each position in a word and the start of the next one. At offset 7 a
    // three-byte character has its first byte in one word and the other two in the next. The
    // second copy comes after nine plain bytes and ends the text, so the tail shorter than a word
    // is checked as well.
    for (std::size_t at = 0; at < 10; ++at) {
      const std::string content = std::string(at, 'a') + special + std::string(9, 'b') + special;
      c->prepare("UPDATE chats SET content = ?2 WHERE id = ?1").bind(1, root).bind(2, content).run();
      EXPECT_EQ(current_branch_json(*c, s, std::nullopt),
                chats_to_json(current_branch_with_versions(*c, s, std::nullopt)).dump())
          << at;
    }
  }

  // Text that is not UTF-8 fails as the library fails, rather than writing broken JSON: at the
  // start, after plain words, and as a sequence cut short.
  for (const char* bad : {"x'fffe'", "x'616263646566676869ff'", "x'6162636465666768e282'"}) {
    // A cast from a blob stores the bytes unchecked, which is how such text can get into the
    // column at all. Each value replaces the one before, so every failure is caused by its own
    // bytes.
    c->prepare(std::string("UPDATE chats SET content = CAST(") + bad + " AS TEXT) WHERE id = ?1").bind(1, root).run();
    EXPECT_THROW(current_branch_json(*c, s, std::nullopt), std::exception) << bad;
  }
}

// A copy is a new selected sibling with the same content, role and parent; whether it counts as
// completed comes from the call.
TEST(CopyChat, SiblingCopyKeepsRoleParentAgentAndModel) {
  TestEnv env;
  auto c = env.conn();
  const auto s = add_session(*c);
  const auto u = add_chat(*c, s, {std::nullopt, "user", "q", 1});
  const auto a = add_chat(*c, s, {u, "assistant", "old", 1, true, 1, std::nullopt, std::string("m-old")});
  // Has no model row, unlike a, so the two copies show both ways a model can be handled.
  const auto bare = add_chat(*c, s, {u, "assistant", "bare", 0});
  db::Transaction tx(*c);
  const auto copy = copy_chat_as_sibling(*c, {.session_id = s, .chat_id = a, .completed = false});
  // The given model only replaces one that is already recorded. As bare has none, "m-new" is not
  // stored and the copy has no model either.
  const auto copy2 = copy_chat_as_sibling(*c, {.session_id = s, .chat_id = bare, .completed = false, .model = "m-new"});
  // A chat of no session of that id changes nothing.
  EXPECT_THROW(copy_chat_as_sibling(*c, {.session_id = s + 100, .chat_id = a, .completed = false}), Error);
  tx.commit();
  auto rows = current_branch(*c, s, u, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  // Each copy demotes its siblings, so the second is now selected and the first has gone from 1
  // back to 0.
  EXPECT_EQ(rows[0].id, copy2);
  EXPECT_FALSE(rows[0].model.has_value());  // the copied chat had no model row
  EXPECT_EQ(testing::priority_of(*c, copy), 0);
  auto st = c->prepare("SELECT content, completed, parent_id, role FROM v_complete_chats WHERE id = ?1");
  st.bind(1, copy);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "old");
  // The original was completed; the copy takes the false passed in the call.
  EXPECT_EQ(st.get_i64(1), 0);
  EXPECT_EQ(st.get_i64(2), u);
  EXPECT_EQ(st.get_text(3), "assistant");
}

// The command answers only for sessions of the active profile, and an existing but empty session
// is not an error.
TEST(BranchCommands, GetCurrentBranch) {
  TestEnv env;
  // Declared outside the block because the connection used for the set-up goes back to the pool
  // before the command runs.
  std::int64_t s, other_profile, u, a;
  {
    auto c = env.conn();
    c->execute_batch("INSERT INTO profiles (id, name) VALUES (1, 'other')");
    s = add_session(*c);
    other_profile = add_session(*c, "m", "normal", 1);
    u = add_chat(*c, s, {std::nullopt, "user", "q", 1});
    a = add_chat(*c, s, {u, "assistant", "x", 1});
  }
  auto r = env.call("get_current_branch", {{"sessionId", s}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(ids(r.value()), (std::vector<std::int64_t>{u, a}));

  std::int64_t empty;
  {
    auto c = env.conn();
    empty = add_session(*c);
  }
  r = env.call("get_current_branch", {{"sessionId", empty}});
  EXPECT_EQ(r.json, "[]");
  // A session of another profile and one that does not exist get the same answer, so the caller
  // cannot tell them apart.
  for (auto missing : {other_profile, s + 1000}) {
    r = env.call("get_current_branch", {{"sessionId", missing}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Not exists");
  }
}

// Two roots, r1 and r2; r1 has the answers c1 and c2, and c1 has d1 and d2. At the start r2, c2
// and d2 hold priority 1. Each step builds on the priorities the previous one left, so the order
// of the calls matters.
TEST(BranchCommands, SwitchBranch) {
  TestEnv env;
  std::int64_t s, r1, r2, c1, c2, d1, d2;
  {
    auto c = env.conn();
    s = add_session(*c);
    r1 = add_chat(*c, s, {std::nullopt, "user", "r1", 0});
    r2 = add_chat(*c, s, {std::nullopt, "user", "r2", 1});
    c1 = add_chat(*c, s, {r1, "assistant", "c1", 0});
    c2 = add_chat(*c, s, {r1, "assistant", "c2", 1});
    d1 = add_chat(*c, s, {c1, "user", "d1", 0});
    d2 = add_chat(*c, s, {c1, "user", "d2", 1});
  }
  // A root: null first, the other roots demoted, the branch follows the highest children.
  auto r = env.call("switch_branch", {{"targetChatId", r1}});
  ASSERT_TRUE(r.ok) << r.json;
  auto v = r.value();
  EXPECT_TRUE(v[0].is_null());
  EXPECT_EQ(ids(v[1]), (std::vector<std::int64_t>{r1, c2}));
  // Each chat of the returned branch carries its versions, so the demoted r2 can still be reached
  // from r1.
  EXPECT_EQ(v[1][0]["versions"], Json::array({r1, r2}));
  {
    auto c = env.conn();
    EXPECT_EQ(testing::priority_of(*c, r2), 0);
    EXPECT_EQ(testing::priority_of(*c, r1), 1);
  }
  // A node below: its parent first, then the branch from it.
  r = env.call("switch_branch", {{"targetChatId", c1}});
  // The first element is the parent of the target and the second is the branch starting at the
  // target itself. c1 replaces c2, and d2 follows because its priority of 1 was kept while c1 was
  // not selected.
  v = r.value();
  EXPECT_EQ(v[0], r1);
  EXPECT_EQ(ids(v[1]), (std::vector<std::int64_t>{c1, d2}));
  // Switching to the selected node again changes nothing.
  r = env.call("switch_branch", {{"targetChatId", c1}});
  EXPECT_EQ(ids(r.value()[1]), (std::vector<std::int64_t>{c1, d2}));
  {
    auto c = env.conn();
    // Switching changes only the target and its siblings; d1, a child of the target, keeps its 0.
    EXPECT_EQ(testing::priority_of(*c, c2), 0);
    EXPECT_EQ(testing::priority_of(*c, d1), 0);
  }
  r = env.call("switch_branch", {{"targetChatId", d2 + 100}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Not exists");
  // The failed switch left the tree alone: reading from the roots gives the path chosen by the two
  // switches before it.
  r = env.call("get_current_branch", {{"sessionId", s}});
  EXPECT_EQ(ids(r.value()), (std::vector<std::int64_t>{r1, c1, d2}));
}

}  // namespace
}  // namespace corvala
