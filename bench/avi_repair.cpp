// `avi-repair` of a recording that a power loss cut off: BENCH_REPAIR_MB
// megabytes (1,024 unless set) written by the recorder's own AVI writer,
// pictures of 7,000 to 10,000 bytes each followed by a 320-byte speech chunk,
// cut in the middle of its last picture before the index was written.
//
// The anchor, measured in the same run: a warm `cat FILE > /dev/null` of the
// same file. The file is made once outside the timed part and put on disk
// (fsync); each of BENCH_ROUNDS rounds (5 unless set) times the anchor and
// the repair, then puts the cut bytes back and syncs them before the next
// round. Printed per round and as medians: the repair, the anchor, and the
// ratio last.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "encboard/aviformat/avi_layout.h"
#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace aviformat;

const char* kFile = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214\\A-120000.AVI";

// What a round must put back: the header, and the bytes from the head of the
// cut picture to the end of the file.
struct CutFile {
  std::string host;
  uint64_t length = 0;
  uint64_t tail_at = 0;
  std::vector<uint8_t> header, tail;
};

bool make_cut_recording(uint64_t bytes, CutFile& cut) {
  if (!plat::create_directories("D:\\Vql-Video\\Image\\HOST\\Gate\\20261214")) return false;
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  w.set_write_batch(kRecordWriteBatch);
  if (w.open(kFile) != 1) return false;
  std::vector<uint8_t> run(4 + 10000);
  for (size_t i = 4; i < run.size(); ++i) run[i] = uint8_t(i * 131 + (i >> 7));
  std::vector<uint8_t> speech(320, 0x80);
  int frame = 0;
  auto picture = [&](uint32_t len) {
    wr32(run.data(), len);
    return w.add_pictures(run.data(), 4 + len, ++frame) == 1;
  };
  uint64_t written = kHeaderSize;
  for (;;) {
    const uint32_t len = 7000 + uint32_t(frame * 7919) % 3000;
    if (written + 2 * (len + 8 + 1 + 320 + 8) > bytes) break;
    if (!picture(len) || w.add_speech(speech.data(), uint32_t(speech.size())) != 1) return false;
    written += 8 + len + (len & 1) + 8 + 320;
  }
  w.flush();
  const uint64_t before = plat::file_size(kFile).value_or(0);
  const uint32_t last = 9000;
  if (before != written || !picture(last)) return false;
  w.close();
  // The power loss: the file ends in the middle of the last picture.
  auto f = plat::File::open(kFile, plat::File::Mode::ReadWrite);
  cut.length = before + 8 + last / 2;
  cut.tail_at = before;
  if (!f || !f->truncate(cut.length) || !f->flush()) return false;
  cut.header.resize(kHeaderSize);
  cut.tail.resize(size_t(cut.length - cut.tail_at));
  if (f->pread(cut.header.data(), cut.header.size(), 0) != int64_t(cut.header.size()) ||
      f->pread(cut.tail.data(), cut.tail.size(), cut.tail_at) != int64_t(cut.tail.size()))
    return false;
  cut.host = plat::host_path(kFile)->string();
  return true;
}

// Puts the cut file back as it was before a repair, on disk.
bool restore(const CutFile& cut) {
  auto f = plat::File::open(kFile, plat::File::Mode::ReadWrite);
  return f && f->pwrite(cut.header.data(), cut.header.size(), 0) == int64_t(cut.header.size()) &&
         f->pwrite(cut.tail.data(), cut.tail.size(), cut.tail_at) == int64_t(cut.tail.size()) &&
         f->truncate(cut.length) && f->flush();
}

void BM_AviRepairAgainstCat(benchmark::State& state) {
  const long mb = benchchild::env_count("BENCH_REPAIR_MB", 1024);
  const long rounds = benchchild::env_count("BENCH_ROUNDS", 5);
  vqltest::TempRoot root;
  root.make_drive('D');
  CutFile cut;
  if (!make_cut_recording(uint64_t(mb) << 20, cut)) {
    state.SkipWithError("the cut recording could not be made");
    return;
  }
  const std::vector<std::string> cat = {"cat", cut.host};
  const std::vector<std::string> repair = {AVI_REPAIR, cut.host};
  benchchild::run_seconds(cat);  // warm: the file is in memory before any timing

  for (auto _ : state) {
    std::vector<double> repair_s, cat_s;
    for (long r = 0; r < rounds; ++r) {
      const double a = benchchild::run_seconds(cat);
      const double t = benchchild::run_seconds(repair);
      if (a <= 0 || t <= 0) {
        state.SkipWithError("cat or avi-repair failed");
        return;
      }
      if (!restore(cut)) {
        state.SkipWithError("the cut recording could not be put back");
        return;
      }
      repair_s.push_back(t);
      cat_s.push_back(a);
      std::printf("round %ld: avi-repair of a %.0f MB cut recording: %.3f s; anchor, warm cat > /dev/null: "
                  "%.3f s; ratio %.2f\n",
                  r + 1, double(cut.length) / (1 << 20), t, a, t / a);
    }
    const auto m = benchchild::report_medians(state, "repair_s", repair_s, "anchor_cat_s", cat_s);
    std::printf("avi-repair of a %.0f MB cut recording (median of %ld rounds): %.3f s (target at most 1.5 x "
                "the anchor); anchor, warm cat > /dev/null: %.3f s; ratio %.2f\n",
                double(cut.length) / (1 << 20), rounds, m.figure, m.anchor, m.ratio);
  }
}
BENCHMARK(BM_AviRepairAgainstCat)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
