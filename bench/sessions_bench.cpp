// Session commands through the dispatcher on a real database: listing 10,000 sessions and
// deleting a conversation of 20,000 chat nodes.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include "support/harness.h"

namespace corvala {
namespace {

using testing::TestEnv;

// CPU time of the whole process (every thread), in milliseconds: the work done, whatever the
// wait for a core on a busy machine.
double process_cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void BM_ListSessions10k(benchmark::State& state) {
  TestEnv env;
  // The 10,000 normal sessions get ids 1 to 10,000 and dates 37 seconds apart. The 500 h2h
  // sessions give the mode filter rows to leave out.
  env.conn()->execute_batch(R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
    INSERT INTO sessions (id, profile_id, title, date_created, current_model, mode)
      SELECT i, 0, 'Session number ' || i, 1736924437 + i * 37, 'llama3.2:3b', 'normal' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
    INSERT INTO sessions (profile_id, title, current_model, mode) SELECT 0, 'duel', 'phi3', 'h2h' FROM n;)");
  double cpu = 0;
  for (auto _ : state) {
    const double start = process_cpu_ms();
    auto reply = env.call("list_sessions", {{"mode", "normal"}});
    cpu += process_cpu_ms() - start;
    // A coarse check of less than one byte per session: it catches an error or an almost empty
    // list, but does not count the sessions.
    if (!reply.ok || reply.json.size() < 10000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(reply);
  }
  // kAvgIterations divides the sum by the number of iterations, so the counter reads as
  // milliseconds per call.
  state.counters["process_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListSessions10k)->Unit(benchmark::kMillisecond);

// A 20,000-node conversation of one branch with models, thoughts and metrics, beside an
// untouched session of the same size.
void fill_conversation(TestEnv& env, std::int64_t session_id, std::int64_t first_chat) {
  // Takes chat ids first_chat to first_chat + 19,999, which must be free, as must the session id.
  // Row i has row i - 1 as its parent and row 0 has none, which makes one chain. Odd rows are
  // assistant chats, so 10,000 chats get a thought and a metric.
  const std::string id = std::to_string(session_id), first = std::to_string(first_chat);
  env.conn()->execute_batch(
      "BEGIN IMMEDIATE;"
      "INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (" +
      id +
      ", 0, 'm', 'normal');"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999)"
      " INSERT INTO chats (id, session_id, role, content, parent_id, priority)"
      " SELECT " +
      first + " + i, " + id +
      ", IIF(i % 2 = 0, 'user', 'assistant'),"
      " printf('%.*c', 200, 'x'), IIF(i = 0, NULL, " +
      first +
      " + i - 1), 1 FROM n;"
      "INSERT INTO chat_models (chat_id, model) SELECT id, 'm' FROM chats WHERE session_id = " +
      id +
      ";"
      "INSERT INTO cot_thoughts (chat_id, content, thought_for_milli)"
      " SELECT id, 'hmm', 10 FROM chats WHERE session_id = " +
      id +
      " AND role = 'assistant';"
      "INSERT INTO chat_metrics (chat_id, eval_count)"
      " SELECT id, 42 FROM chats WHERE session_id = " +
      id +
      " AND role = 'assistant';"
      "COMMIT;");
}

void BM_DeleteSession20kNodes(benchmark::State& state) {
  TestEnv env;
  // Session 1 uses chats 1 to 20,000 and is never deleted, so each delete has to find its rows
  // among others.
  fill_conversation(env, 1, 1);
  std::int64_t next = 2;
  double cpu = 0;
  for (auto _ : state) {
    // Filling takes many inserts and would swamp the delete, so it is kept out of the wall time;
    // the CPU clock is read only after it.
    state.PauseTiming();
    // Spacing by 100,000 keeps the id ranges apart: session 2 gets chats 200,000 to 219,999 and
    // session 3 starts at 300,000.
    fill_conversation(env, next, next * 100000);
    state.ResumeTiming();
    const double start = process_cpu_ms();
    auto reply = env.call("delete_session", {{"id", next}});
    cpu += process_cpu_ms() - start;
    // The command replies with the bare id of the deleted session, so any other text counts as a
    // failure.
    if (reply.json != std::to_string(next)) state.SkipWithError("delete failed");
    ++next;
  }
  state.counters["process_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DeleteSession20kNodes)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace corvala

BENCHMARK_MAIN();
