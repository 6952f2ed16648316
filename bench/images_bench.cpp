// Image store speed: storing a 12-megapixel JPEG, and loading the stored images of a branch
// for the Ollama request once the first turn has encoded them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "image/formats.h"
#include "image/store.h"
#include "support/harness.h"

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

}  // namespace

BENCHMARK_MAIN();
