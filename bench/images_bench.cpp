// Image store speed: storing a 12-megapixel JPEG, and loading the stored images of a branch
// for the Ollama request once the first turn has encoded them; and the memory that thumbnails of
// a decompression bomb take when the page asks for several at once.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "image/formats.h"
#include "image/store.h"
#include "support/harness.h"
#include "utils/images.h"

namespace fs = std::filesystem;
using namespace corvala;
using corvala::image::Format;
using corvala::image::Image;
using corvala::image::SampleType;

namespace {

// Smooth gradients with noise, so that codecs work about as hard as on a photo.
Image photo_like(std::uint32_t w, std::uint32_t h) {
  Image img(w, h, 3, SampleType::U8);
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.data[(std::size_t(y) * w + x) * 3];
      p[0] = std::uint8_t(std::clamp(int(x * 255 / w) + noise(rng), 0, 255));
      p[1] = std::uint8_t(std::clamp(int(y * 255 / h) + noise(rng), 0, 255));
      p[2] = std::uint8_t(std::clamp(int((x + y) * 127 / (w + h)) + 64 + noise(rng), 0, 255));
    }
  }
  return img;
}

void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void BM_Store12MegapixelJpeg(benchmark::State& state) {
  corvala::testing::TempDir dir;
  corvala::testing::EnvGuard data("XDG_DATA_HOME", (dir.path() / "data").string());
  const fs::path src = dir.path() / "camera.jpg";
  write(src, image::encode(Format::Jpeg, photo_like(4000, 3000)));
  for (auto _ : state) {
    ImageBatch batch;
    benchmark::DoNotOptimize(batch.store(src.string()));
  }
}
BENCHMARK(BM_Store12MegapixelJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BranchImagesAfterFirstTurn(benchmark::State& state) {
  const Format format = state.range(0) == 0 ? Format::Png : Format::Jpeg;
  corvala::testing::TestEnv env;
  const fs::path src = env.home() / (format == Format::Png ? "frame.png" : "frame.jpg");
  write(src, image::encode(format, photo_like(1024, 1024)));
  std::vector<std::int64_t> chats;
  {
    auto c = env.conn();
    c->prepare("INSERT INTO sessions (profile_id, current_model) VALUES (0, 'm')").run();
    const auto session = c->last_insert_rowid();
    ImageBatch batch;
    for (int i = 0; i < 4; ++i) {
      c->prepare("INSERT INTO chats (session_id, content) VALUES (?1, 'x')").bind(1, session).run();
      chats.push_back(c->last_insert_rowid());
      c->prepare("INSERT INTO prompt_images (chat_id, origin, path) VALUES (?1, NULL, ?2)")
          .bind(1, chats.back())
          .bind(2, batch.store(src.string()))
          .run();
    }
  }
  auto load_all = [&] {
    std::size_t bytes = 0;
    for (auto id : chats) {
      for (const auto& img : load_prompt_images(*env.state().pool, id, std::nullopt)) bytes += img.base64.size();
    }
    return bytes;
  };
  load_all();  // the first turn
  for (auto _ : state) benchmark::DoNotOptimize(load_all());
}
BENCHMARK(BM_BranchImagesAfterFirstTurn)->Arg(0)->Arg(1)->ArgName("jpeg")->Unit(benchmark::kMillisecond)->UseRealTime();

// A valid QOI of 11000 × 11000 pixels in about 2 MB: one run op per 62 pixels.
std::vector<std::uint8_t> qoi_bomb() {
  const std::uint32_t side = 11000;
  std::vector<std::uint8_t> out = {'q', 'o', 'i', 'f'};
  for (std::uint32_t v : {side, side}) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
  }
  out.push_back(4);
  out.push_back(0);
  const std::uint64_t pixels = std::uint64_t(side) * side;
  out.insert(out.end(), pixels / 62, 0xFD);
  if (pixels % 62) out.push_back(std::uint8_t(0xC0 | (pixels % 62 - 1)));
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

// Peak resident memory (MiB) of a child process that runs `fn`.
double child_peak_mib(const std::function<void()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// `range(0)` thumbnails of the bomb requested at once, each on its own thread as the command
// pool runs them. Counters: the peak resident memory of the run and of an idle child (the
// benchmark process itself), in MiB.
void BM_ParallelThumbnailsOfADecompressionBomb(benchmark::State& state) {
  corvala::testing::TempDir dir;
  const fs::path src = dir.path() / "bomb.qoi";
  write(src, qoi_bomb());
  const int n = int(state.range(0));
  double peak = 0, idle = 0;
  for (auto _ : state) {
    idle = child_peak_mib([] {});
    peak = child_peak_mib([&] {
      std::vector<std::thread> threads;
      for (int i = 0; i < n; ++i)
        threads.emplace_back([&] { benchmark::DoNotOptimize(thumbnail_base64(src.string())); });
      for (auto& t : threads) t.join();
    });
  }
  state.counters["peak_rss_MiB"] = peak;
  state.counters["idle_rss_MiB"] = idle;
}
BENCHMARK(BM_ParallelThumbnailsOfADecompressionBomb)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("parallel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
