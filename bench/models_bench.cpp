// Model pull relay throughput and search page parse time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commands/models/search_page.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace corvala {
namespace {

using testing::FakeOllama;
using testing::Script;
using testing::TestEnv;

// Progress lines of a fast server, relayed through the command to a recording channel.
void BM_PullRelay(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  FakeOllama fake;
  TestEnv env(fake.base_url());
  std::vector<std::string> body;
  body.reserve(lines);
  for (std::size_t i = 0; i < lines; ++i) {
    // Only the completed count changes, by 4096 a line, so no two lines are equal. With 20,000
    // lines the last one reports 81,915,904, still below the total.
    body.push_back(
        R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1aef3e7ec53868f220ff6e389f6f8ef87a01d77c96807de94ca2aa","total":4661211424,"completed":)" +
        std::to_string(i * 4096) + "}");
  }
  Script script = Script::ndjson(body);
  // The route is registered once, ahead of the loop, and every iteration pulls against it;
  // building the body is therefore not timed.
  fake.on("POST", "/api/pull", script);
  for (auto _ : state) {
    auto call = env.start("pull_model", {{"model", "llama3.1:8b"}, {"onPull", "__CHANNEL__:1"}});
    // Blocks until the command has replied, so an iteration covers the whole relay and not just
    // its start.
    auto reply = call->wait();
    if (!reply || !reply->ok) state.SkipWithError("pull failed");
    benchmark::DoNotOptimize(call->recording_channel(1)->messages().size());
  }
  // Both figures count the lines the server was given to send, iterations times the argument, and
  // not the messages that the channel recorded.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PullRelay)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds one search result. The number goes into the link, the title attribute and the title text,
// so each item names a different model, while the rest is constant. The entities and nested spans
// give the parser text to decode and markup to walk through.
std::string search_item(int i) {
  const std::string n = std::to_string(i);
  return R"(<li x-test-model class="flex items-baseline border-b border-neutral-200 py-6">
  <a href="/library/model)" +
         n + R"(" class="group w-full">
    <div class="flex flex-col mb-1" title="model)" +
         n + R"(">
      <h2 class="truncate text-xl font-medium underline-offset-2 group-hover:underline md:text-2xl">
        <span x-test-search-response-title>model)" +
         n + R"(</span>
      </h2>
      <p class="max-w-lg break-words text-neutral-800 text-md">A capable open model &amp; its friends, in several sizes for every machine from laptops to servers.</p>
    </div>
    <div class="flex flex-col">
      <div class="flex flex-wrap space-x-2">
        <span class="inline-flex items-center rounded-md bg-indigo-50 px-2 py-[2px] text-xs font-medium text-indigo-600">tools</span>
        <span class="inline-flex items-center rounded-md bg-[#ddf4ff] px-2 py-[2px] text-xs font-medium text-blue-600">8b</span>
        <span class="inline-flex items-center rounded-md bg-[#ddf4ff] px-2 py-[2px] text-xs font-medium text-blue-600">70b</span>
      </div>
      <p class="my-1 space-x-5 text-[13px] font-medium text-neutral-500">
        <span class="flex items-center"><span x-test-pull-count>96.2M</span><span>&nbsp;Pulls</span></span>
        <span class="flex items-center"><span x-test-tag-count>93</span><span>&nbsp;Tags</span></span>
        <span class="flex items-center"><span x-test-updated>11 months ago</span></span>
      </p>
    </div>
  </a>
</li>
)";
}

std::string search_page_of(std::size_t bytes) {
  std::string page = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Search</title></head><body><main>)"
                     R"(<div id="searchresults"><ul role="list" class="grid grid-cols-1 gap-y-3">)";
  // Adds whole items until the page has at least the requested size, so it ends up larger by part
  // of an item and the closing tags. A size below that of the head gives a list without items.
  int i = 0;
  while (page.size() < bytes) page += search_item(i++);
  page += "</ul></div></main></body></html>";
  return page;
}

void BM_SearchPageParse(benchmark::State& state) {
  const std::string page = search_page_of(static_cast<std::size_t>(state.range(0)));
  // Keeps the result count of the last parse. The page is the same each time, and a count that
  // drops after a parser change shows that items were missed.
  std::size_t hits = 0;
  for (auto _ : state) {
    auto results = parse_search_page(page, "text/html; charset=utf-8");
    hits = results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["hits"] = static_cast<double>(hits);
  // Uses the real page size, not the argument, since the page overshoots it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SearchPageParse)->Arg(500 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvala

BENCHMARK_MAIN();
