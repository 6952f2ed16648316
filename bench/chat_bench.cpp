// Conversation engine: reading a deep branch in a large database, cancel latency, relay rate.
#include <benchmark/benchmark.h>

#include <string>

#include "models/chat.h"
#include "responses/tree.h"
#include "support/chat_fixtures.h"
#include "support/chat_stream_helpers.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::TestEnv;

// 100,000 chats: one session with a 2,000-deep selected branch (each level with one unselected
// sibling), the rest spread as short branches over 49 other sessions.
std::int64_t fill_deep_branch(TestEnv& env) {
  auto c = env.conn();
  // One transaction spans all the inserts; without it SQLite would commit each of the 100,000 rows
  // separately and the set-up would take far longer.
  db::Transaction tx(*c);
  std::int64_t first = 0;
  for (int i = 0; i < 50; ++i) {
    const auto s = testing::add_session(*c);
    // Keeps the id of the deep session. The spreading loop below computes the other ids from it,
    // so the 50 sessions must get consecutive ids.
    if (i == 0) first = s;
  }
  const std::string text = "a message of ordinary length, about as long as a short prompt would be";
  auto insert = [&](std::int64_t session, std::optional<std::int64_t> parent, int priority) {
    auto st = c->prepare(
        "INSERT INTO chats (session_id, role, content, parent_id, priority) VALUES (?1, 'user', ?2, ?3, ?4) "
        "RETURNING id");
    st.bind(1, session).bind(2, text).bind(3, parent).bind(4, priority);
    st.step();
    const auto id = st.get_i64(0);
    // The id is read before this loop because a column is valid only until the next step. Stepping
    // to the end finishes the statement instead of leaving it active inside the transaction.
    while (st.step()) {}
    return id;
  };
  std::optional<std::int64_t> parent;
  int made = 0;
  // Each level adds a priority 0 chat and then a priority 1 chat under the same parent, and only
  // the second becomes the parent of the next level. 2,000 levels make 4,000 chats, all in the
  // first session.
  for (int d = 0; d < 2000; ++d) {
    insert(first, parent, 0);
    parent = insert(first, parent, 1);
    made += 2;
  }
  std::int64_t session = first;
  std::optional<std::int64_t> p;
  // Continues from the 4,000 chats made above, so 96,000 remain for the other sessions.
  for (; made < 100000; ++made) {
    // Every 20th chat starts a new root in another session. At made = 4000, 4000 / 20 = 200 and
    // 200 % 49 = 4, so the session is first + 5. The remainder runs from 0 to 48, which gives
    // first + 1 to first + 49 and never touches the deep session.
    if (made % 20 == 0) {
      session = first + 1 + (made / 20) % 49;
      p.reset();
    }
    p = insert(session, p, 1);
  }
  tx.commit();
  return first;
}

/** Times `get_current_branch` of a session through the dispatcher; the reply's size as a counter. */
void time_branch_fetch(benchmark::State& state, TestEnv& env, std::int64_t session) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = env.call("get_current_branch", {{"sessionId", session}});
    // SkipWithError does not leave the loop body by itself, so the line below still runs for a
    // failed reply.
    if (!r.ok) state.SkipWithError(r.json.c_str());
    n = r.json.size();
  }
  state.counters["bytes"] = static_cast<double>(n);
}

void BM_GetCurrentBranchDeep(benchmark::State& state) {
  TestEnv env;
  const auto session = fill_deep_branch(env);
  time_branch_fetch(state, env, session);
}
BENCHMARK(BM_GetCurrentBranchDeep)->Unit(benchmark::kMillisecond)->Iterations(30);

// Runs the branch query directly on one connection, over the same data as BM_GetCurrentBranchDeep;
// the gap between the two is what the dispatcher and the building of the reply cost.
void BM_CurrentBranchQueryOnly(benchmark::State& state) {
  TestEnv env;
  const auto session = fill_deep_branch(env);
  auto c = env.conn();
  for (auto _ : state) {
    auto rows = current_branch(*c, session, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CurrentBranchQueryOnly)->Unit(benchmark::kMillisecond)->Iterations(30);

// Sits between the other two: the branch becomes JSON text, but without the dispatcher.
void BM_BranchToJsonText(benchmark::State& state) {
  TestEnv env;
  const auto session = fill_deep_branch(env);
  auto c = env.conn();
  for (auto _ : state) {
    auto text = current_branch_json(*c, session, std::nullopt);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BranchToJsonText)->Unit(benchmark::kMillisecond)->Iterations(30);

// The bridge's fetch of a long conversation, as opening it in the interface asks for it: 5,000
// turns (a prompt, an older answer version, an answer of ~700 bytes of Markdown with a model),
// so 10,000 chats and a reply of ~7 MB, through the dispatcher.
void BM_GetCurrentBranch5000Turns(benchmark::State& state) {
  TestEnv env;
  std::int64_t session;
  {
    auto c = env.conn();
    db::Transaction tx(*c);
    session = testing::add_session(*c);
    const std::string answer =
        "## Step: what changes\n\nThe quick analysis shows that the function grows as $O(n \\log n)$ in the worst "
        "case, while the **average** case stays close to linear for inputs that are already sorted.\n\n```python\n"
        "def merge(a, b):\n    out = []\n    while a and b:\n        out.append(a.pop(0) if a[0] < b[0] else "
        "b.pop(0))\n    return out + a + b\n```\n\n| n | sum |\n|---|---|\n| 3 | 6 |\n\nIn short: the quick analysis "
        "shows that the function grows as $O(n \\log n)$ in the worst case, while the **average** case stays close "
        "to linear for inputs that are already sorted.";
    std::optional<std::int64_t> parent;
    for (int i = 0; i < 5000; ++i) {
      // The prompt hangs under the previous turn's priority 1 answer, so the selected branch runs
      // through every turn, while the priority 0 answer stays a leaf beside it.
      const auto prompt = testing::add_chat(*c, session, {parent, "user", "Question " + std::to_string(i), 1});
      testing::add_chat(*c, session,
                        {prompt, "assistant", "An older version.", 0, true, 1700000000, std::nullopt, "m"});
      parent = testing::add_chat(*c, session, {prompt, "assistant", answer, 1, true, 1700000000, std::nullopt, "m"});
    }
    tx.commit();
  }
  time_branch_fetch(state, env, session);
}
BENCHMARK(BM_GetCurrentBranch5000Turns)->Unit(benchmark::kMillisecond)->Iterations(20);

Json submit_args(std::int64_t session) {
  // The number after the channel prefix is the one that recording_channel(1) looks up. The null
  // parent lets every iteration submit the same arguments, with no id from an earlier turn.
  return {{"sessionId", session},        {"parentId", nullptr},         {"prompt", {{"text", "go"}}},
          {"onStream", "__CHANNEL__:1"}, {"reuseSiblingImages", false}, {"mode", "normal"}};
}

// From the "cancel-gen" event to the "canceled" message on the channel, with a server that has
// gone silent mid-answer.
void BM_CancelLatencySilentServer(benchmark::State& state) {
  testing::FakeOllama fake;
  testing::Script silent;
  // One chunk gets the answer going, then the hold keeps the response open with no final chunk, so
  // only the cancel can end the turn.
  silent.steps = {testing::Step::write(testing::chunk("2024-05-01T10:00:00Z", "x") + "\n"), testing::Step::hold()};
  fake.on("POST", "/api/chat", silent);
  TestEnv env(fake.base_url());
  std::int64_t session;
  {
    auto c = env.conn();
    session = testing::add_session(*c);
  }
  for (auto _ : state) {
    auto call = env.start("submit_user_prompt", submit_args(session));
    auto ch = call->recording_channel(1);
    // Waits for the third message so that the cancel lands in a running stream; the fourth is then
    // the canceled message.
    if (!ch->wait_for(3)) state.SkipWithError("no stream");
    const auto t0 = std::chrono::steady_clock::now();
    env.app().events().emit("cancel-gen");
    if (!ch->wait_for(4)) state.SkipWithError("no canceled message");
    const auto t1 = std::chrono::steady_clock::now();
    // With UseManualTime only this span counts, in seconds. Starting the call and waiting for the
    // stream stay out of the result.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // Lets the command finish before the next iteration starts another one in the same session, so
    // that the next cancel meets a single running call.
    call->wait();
  }
}
BENCHMARK(BM_CancelLatencySilentServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Chunks relayed per second from a server that writes them as fast as it can.
void BM_RelayThroughput(benchmark::State& state) {
  constexpr int kChunks = 20000;
  testing::FakeOllama fake;
  testing::Script fast;
  std::string batch;
  for (int i = 0; i < kChunks; ++i) {
    batch += testing::chunk("2024-05-01T10:00:00Z", "tok ") + "\n";
    // Groups 200 chunks into one write, which makes 100 writes for 20,000 chunks. kChunks must
    // stay a multiple of 200, or the last partial batch would never be sent.
    if ((i + 1) % 200 == 0) {
      fast.steps.push_back(testing::Step::write(batch));
      batch.clear();
    }
  }
  fast.steps.push_back(testing::Step::write(testing::final_chunk("2024-05-01T10:00:01Z") + "\n"));
  fake.on("POST", "/api/chat", fast);
  TestEnv env(fake.base_url());
  std::int64_t session;
  {
    auto c = env.conn();
    session = testing::add_session(*c);
  }
  for (auto _ : state) {
    auto call = env.start("submit_user_prompt", submit_args(session));
    auto r = call->wait();
    if (!r || !r->ok) state.SkipWithError("submission failed");
    // The channel must hold at least one message per chunk; a smaller number would make the rate
    // below count chunks that never arrived.
    if (call->recording_channel(1)->messages().size() < kChunks) state.SkipWithError("messages missing");
  }
  // The total over all iterations, 5 × 20,000 = 100,000 chunks, is divided by the elapsed time,
  // which is wall time because of UseRealTime.
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(kChunks) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RelayThroughput)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace corvala

BENCHMARK_MAIN();
