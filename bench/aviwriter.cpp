// The recording writer's cost. One second of video per channel is 25
// pictures of about 8 KB; "cpu_per_video_second" is the share of one core
// that writing costs, and the plain-write case is the same bytes written
// straight to the file (what the disk costs by itself).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"

namespace {

struct Fixture {
  std::filesystem::path root;
  std::vector<std::vector<uint8_t>> runs;  // count + data, as the recorder hands them
  Fixture() {
    root = std::filesystem::temp_directory_path() / ("vql-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "C" / "rec");
    ::setenv("VQL_ROOT", root.c_str(), 1);
    std::mt19937 rng(7);
    for (int i = 0; i < 250; ++i) {
      const uint32_t len = i % 25 == 0 ? 24000 : 6000 + rng() % 4000;
      std::vector<uint8_t> r(4 + len);
      for (auto& b : r) b = uint8_t(rng());
      aviformat::wr32(r.data(), len);
      r[4] = 0, r[5] = 0, r[6] = 1, r[7] = i % 25 == 0 ? 0 : 0xB6;
      runs.push_back(std::move(r));
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_WriterOneChannel(benchmark::State& state) {
  auto& f = fixture();
  aviformat::AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  w.open("C:\\rec\\one.avi");
  size_t i = 0;
  int frame = 1;
  int64_t bytes = 0;
  for (auto _ : state) {
    const auto& r = f.runs[i++ % f.runs.size()];
    w.add_pictures(r.data(), uint32_t(r.size()), frame++);
    bytes += int64_t(r.size());
    if (frame > 90000) {  // an hour: start a new file
      w.close();
      w.open("C:\\rec\\one.avi");
      frame = 1;
    }
  }
  w.close();
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WriterOneChannel);

void BM_PlainWriteSameBytes(benchmark::State& state) {
  auto& f = fixture();
  auto file = plat::File::open("C:\\rec\\plain.bin", plat::File::Mode::CreateAlways);
  size_t i = 0;
  int64_t bytes = 0, written = 0;
  for (auto _ : state) {
    const auto& r = f.runs[i++ % f.runs.size()];
    file->write(r.data(), r.size());
    bytes += int64_t(r.size());
    written += int64_t(r.size());
    if (written > (int64_t(1) << 30)) {
      file->truncate(0);
      file->seek(0);
      written = 0;
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainWriteSameBytes);

// 16 channels, one second of video each per iteration.
void BM_SixteenChannelsOneSecond(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::unique_ptr<aviformat::AviWriter>> ws;
  for (int c = 0; c < 16; ++c) {
    ws.push_back(std::make_unique<aviformat::AviWriter>());
    ws.back()->prepare(true, true, 352, 288, 8000, true);
    ws.back()->open("C:\\rec\\ch" + std::to_string(c) + ".avi");
  }
  int frame = 1;
  for (auto _ : state) {
    for (int p = 0; p < 25; ++p, ++frame)
      for (int c = 0; c < 16; ++c) {
        const auto& r = f.runs[size_t(frame + c) % f.runs.size()];
        ws[size_t(c)]->add_pictures(r.data(), uint32_t(r.size()), frame);
      }
    if (frame > 90000) {
      for (int c = 0; c < 16; ++c) {
        ws[size_t(c)]->close();
        ws[size_t(c)]->open("C:\\rec\\ch" + std::to_string(c) + ".avi");
      }
      frame = 1;
    }
  }
  for (auto& w : ws) w->close();
  state.counters["cpu_per_video_second"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SixteenChannelsOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
