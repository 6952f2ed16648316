// Streamed chat decoding from the loopback fake server: chunks per second and client CPU per
// chunk. The client's thread CPU time is what the "CPU" column measures. The server writes far
// faster than a model does, so the client's receive window fills; the kernel's zero-window
// recovery on loopback can then add ~200 ms pauses to the wall time of a run (the CPU figures
// are unaffected).
#include <benchmark/benchmark.h>

#include <ctime>

#include "ollama/client.h"
#include "support/fake_ollama.h"

using namespace corvala;
using corvala::testing::FakeOllama;
using corvala::testing::Script;
using corvala::testing::Step;

namespace {

constexpr int kChunks = 4000;

std::string chunk_line(int i) {
  return R"({"model":"llama3.1:8b","created_at":"2025-03-10T01:45:22.123456789Z","message":{"role":"assistant","content":" word)" +
         std::to_string(i) +
         R"("},"done":false})"
         "\n";
}

const char* kFinal =
    R"({"model":"llama3.1:8b","created_at":"2025-03-10T01:45:23.5Z","message":{"role":"assistant","content":""},"done_reason":"stop","done":true,"total_duration":5043500667,"load_duration":5025959,"prompt_eval_count":26,"prompt_eval_duration":325953000,"eval_count":290,"eval_duration":4709213000})"
    "\n";

ChatCall call() {
  ChatCall c;
  c.model = "llama3.1:8b";
  c.messages.push_back({"user", "Tell me a story.", std::nullopt, std::nullopt, std::nullopt});
  return c;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Arg: chunks per TCP write (1 = one write and one HTTP chunk per object, as the server does).
void BM_ChatStreamLoopback(benchmark::State& state) {
  const int per_write = static_cast<int>(state.range(0));
  FakeOllama server;
  Script s;
  std::string pending;
  for (int i = 0; i < kChunks; ++i) {
    pending += chunk_line(i);
    if ((i + 1) % per_write == 0) {
      s.steps.push_back(Step::write(std::move(pending)));
      pending.clear();
    }
  }
  pending += kFinal;
  s.steps.push_back(Step::write(std::move(pending)));
  server.on("POST", "/api/chat", std::move(s));
  auto client = OllamaClient::from_uri(server.base_url());
  const ChatCall c = call();

  std::int64_t chunks = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    std::size_t bytes = 0;
    client.chat_stream(
        c,
        [&](StreamItem<ChatChunk>&& item) {
          if (!item.ok()) state.SkipWithError("decode failure");
          bytes += item.ok() && item.get().message ? item.get().message->content.size() : 0;
          ++chunks;
          return true;
        },
        nullptr);
    cpu += thread_cpu_seconds() - t0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(chunks);
  state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
  state.counters["cpu_ns/chunk"] = chunks ? cpu * 1e9 / static_cast<double>(chunks) : 0;
}
BENCHMARK(BM_ChatStreamLoopback)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// Decoding alone: one line to a ChatChunk.
void BM_ChatChunkDecode(benchmark::State& state) {
  const std::string line = chunk_line(7);
  for (auto _ : state) {
    auto chunk = ChatChunk::from_json(parse_strict(line));
    benchmark::DoNotOptimize(chunk);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatChunkDecode);

}  // namespace

BENCHMARK_MAIN();
