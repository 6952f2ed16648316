// State construction on an existing database of about 100 MB: time to a ready pool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app_state/app_state.h"
#include "db/database.h"
#include "runtime/task_pool.h"
#include "support/harness.h"

namespace corvala {
namespace {

// Times AppState::create against a database that already holds data. The benchmark points the home
// and XDG variables at a temporary directory, fills the database through a pool of its own and
// lets go of that pool before timing starts. Each timed iteration then creates a whole state on
// the same TaskPool.
void fill(db::Pool& pool, std::size_t bytes) {
  auto c = pool.acquire();
  c->execute_batch("INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (1, 0, 'm', 'normal')");
  const std::string text(4096, 'x');
  db::Transaction tx(*c);
  // Whole texts only: 100 << 20 bytes over 4096 gives 25,600 rows, and a remainder shorter than
  // one text is dropped.
  auto st_count = bytes / text.size();
  for (std::size_t i = 0; i < st_count; ++i) {
    auto st = c->prepare("INSERT INTO chats (session_id, content, parent_id) VALUES (1, ?1, NULL)");
    st.bind(1, text).run();
  }
  tx.commit();
}

void BM_AppStateOn100MB(benchmark::State& state) {
  testing::TempDir dir;
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  {
    auto pool = db::init_database();
    fill(*pool, 100u << 20);
  }
  TaskPool tasks;
  for (auto _ : state) {
    auto s = AppState::create(tasks);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_AppStateOn100MB)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace corvala

BENCHMARK_MAIN();
