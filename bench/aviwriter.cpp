// The recording writer's cost over an hour-long file: 90,000 pictures of
// about 8.6 KB (one key picture of 24 KB a second, 25 pictures a second)
// written through the AviWriter as a channel's recorder writes them (64 KB
// write batches). Timed: the pictures handed to the writer, and the close
// (index and final header) apart. Not timed: making the pictures, opening
// the file, deleting it.
//
// Anchor, measured in the same run on the same file system: the same number
// of bytes written with write() in 1 MiB blocks filled from the same
// pictures, as `dd bs=1M` does without a sync. Five rounds, alternating;
// medians. The ratio (writer throughput over the anchor's) is printed last.
//
// The writer's CPU time per picture is also shown for the first and the last
// 10,000 pictures of the file: it must stay flat as the file grows.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/program_start.h"

namespace {

constexpr int kPictures = 90000;  // an hour at 25 pictures a second
constexpr int kBlock = 10000;
constexpr int kRounds = 5;
constexpr size_t kAnchorBlock = 1 << 20;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Pictures {
  std::vector<std::vector<uint8_t>> runs;  // byte count, then the data: as the recorder hands them
  double mean_bytes = 0;
};

Pictures make_pictures() {
  Pictures p;
  std::mt19937 rng(7);
  uint64_t total = 0;
  for (int i = 0; i < 250; ++i) {
    const uint32_t len = i % 25 == 0 ? 24000 : 6000 + rng() % 4000;
    std::vector<uint8_t> r(4 + len);
    for (auto& b : r) b = uint8_t(rng());
    aviformat::wr32(r.data(), len);
    r[4] = 0, r[5] = 0, r[6] = 1, r[7] = i % 25 == 0 ? 0 : 0xB6;
    total += len;
    p.runs.push_back(std::move(r));
  }
  p.mean_bytes = double(total) / double(p.runs.size());
  return p;
}

struct WriterRound {
  double wall = 0;       // the pictures handed over
  double close_wall = 0;
  double cpu_first = 0;  // seconds per picture, first block
  double cpu_last = 0;   // seconds per picture, last block
  double cpu_all = 0;
  uint64_t file_bytes = 0;
  uint32_t index_entries = 0;
};

WriterRound writer_round(const Pictures& p, const std::string& path) {
  WriterRound r;
  aviformat::AviWriter w;
  w.set_write_batch(aviformat::kRecordWriteBatch);
  w.prepare(true, true, 352, 288, 8000, true);
  if (!w.open(path)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  const double t0 = wall_seconds();
  const double c0 = thread_cpu_seconds();
  double block_start = c0;
  for (int i = 0; i < kPictures; ++i) {
    const auto& run = p.runs[size_t(i) % p.runs.size()];
    w.add_pictures(run.data(), uint32_t(run.size()), i + 1);
    if ((i + 1) % kBlock == 0) {
      const double c = thread_cpu_seconds();
      if (i + 1 == kBlock) r.cpu_first = (c - block_start) / kBlock;
      if (i + 1 == kPictures) r.cpu_last = (c - block_start) / kBlock;
      block_start = c;
    }
  }
  w.flush();
  const double t1 = wall_seconds();
  r.cpu_all = (thread_cpu_seconds() - c0) / kPictures;
  r.index_entries = w.index_entries();
  w.close();
  r.close_wall = wall_seconds() - t1;
  r.wall = t1 - t0;
  r.file_bytes = plat::file_size(path).value_or(0);
  plat::delete_file(path);
  return r;
}

struct AnchorRound {
  double wall = 0, cpu = 0;
};

// write() of `bytes` bytes in 1 MiB blocks filled from the pictures.
AnchorRound anchor_round(const Pictures& p, const std::string& path, uint64_t bytes) {
  auto f = plat::File::open(path, plat::File::Mode::CreateAlways);
  if (!f) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<uint8_t> block(kAnchorBlock);
  size_t pic = 0, at = 0;
  const double t0 = wall_seconds(), c0 = thread_cpu_seconds();
  for (uint64_t done = 0; done < bytes;) {
    const size_t n = size_t(std::min<uint64_t>(kAnchorBlock, bytes - done));
    for (size_t filled = 0; filled < n;) {  // the read side of dd: a copy into the block
      const auto& run = p.runs[pic];
      const size_t k = std::min(n - filled, run.size() - at);
      std::copy_n(run.data() + at, k, block.data() + filled);
      filled += k;
      at += k;
      if (at == run.size()) at = 0, pic = (pic + 1) % p.runs.size();
    }
    f->write(block.data(), n);
    done += n;
  }
  AnchorRound r{wall_seconds() - t0, thread_cpu_seconds() - c0};
  f->close();
  plat::delete_file(path);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  plat::start_program();
  const auto root = std::filesystem::temp_directory_path() / ("vql-bench-aviwriter-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "C" / "rec");
  ::setenv("VQL_ROOT", root.c_str(), 1);
  const Pictures pics = make_pictures();

  std::vector<double> wall, close_wall, cpu_first, cpu_last, cpu_all, anchor, anchor_cpu;
  // The file's size, for the anchor of the first round.
  uint64_t file_bytes = writer_round(pics, "C:\\rec\\writer.avi").file_bytes;
  uint32_t entries = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which goes first, so that neither always finds the memory
    // the other has just given back.
    AnchorRound a;
    if (round % 2 == 1) a = anchor_round(pics, "C:\\rec\\anchor.bin", file_bytes);
    const WriterRound r = writer_round(pics, "C:\\rec\\writer.avi");
    if (round % 2 == 0) a = anchor_round(pics, "C:\\rec\\anchor.bin", file_bytes);
    anchor.push_back(a.wall);
    anchor_cpu.push_back(a.cpu);
    file_bytes = r.file_bytes;
    entries = r.index_entries;
    wall.push_back(r.wall);
    close_wall.push_back(r.close_wall);
    cpu_first.push_back(r.cpu_first);
    cpu_last.push_back(r.cpu_last);
    cpu_all.push_back(r.cpu_all);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);

  const double mb = double(file_bytes) / 1e6;
  const double writer_mbs = mb / median(wall), anchor_mbs = mb / median(anchor);
  std::printf("aviwriter: %d pictures of %.1f KB on average, %.1f MB file, median of %d rounds\n", kPictures,
              pics.mean_bytes / 1000, mb, kRounds);
  std::printf("  writer: %.3f s, %.0f MB/s; cpu %.3f s, %.2f us per picture\n", median(wall), writer_mbs,
              median(cpu_all) * kPictures, median(cpu_all) * 1e6);
  std::printf("  cpu per picture over pictures 1-%d: %.2f us, over %d-%d: %.2f us (last/first %.2f)\n", kBlock,
              median(cpu_first) * 1e6, kPictures - kBlock + 1, kPictures, median(cpu_last) * 1e6,
              median(cpu_last) / median(cpu_first));
  std::printf("  close: %.2f ms for %u index entries (%.2f MB of index)\n", median(close_wall) * 1e3, entries,
              double(entries) * 16 / 1e6);
  std::printf("  anchor: write() of the same bytes in 1 MiB blocks (dd bs=1M, no sync): %.3f s, %.0f MB/s; cpu %.3f s\n",
              median(anchor), anchor_mbs, median(anchor_cpu));
  std::printf("  cpu ratio (anchor cpu / writer cpu): %.2f\n", median(anchor_cpu) / (median(cpu_all) * kPictures));
  std::printf("ratio (writer throughput / anchor): %.2f\n", writer_mbs / anchor_mbs);
  return 0;
}
