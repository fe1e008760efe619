// A recording through a drive that fills and is freed again: the file keeps
// only whole chunks, the pictures that could not be written are neither in
// the index nor in the counts, those after the space came back are written
// where the file really ends, and the spell is told once.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "encboard/aviformat/testing/index_check.h"
#include "platform/files.h"
#include "platform/recording_faults.h"
#include "platform/testing/full_drive.h"
#include "platform/testing/temp_root.h"

using namespace aviformat;

namespace {

const char* kFile = "D:\\Vql-Video\\Image\\PC\\Cam1\\20261214\\A-101500.AVI";

// Picture n: its byte count, then a key or other start code, then the byte
// n all along, so that a picture is found again by its bytes.
std::vector<uint8_t> picture(uint32_t n, uint32_t len) {
  std::vector<uint8_t> c(4 + len, uint8_t(n));
  wr32(c.data(), len);
  c[4] = 0;
  c[5] = 0;
  c[6] = n % 5 == 0 ? 1 : 0x12;
  c[7] = n % 5 == 0 ? 0 : 0x34;
  return c;
}

struct Reports {
  std::mutex mu;
  std::vector<plat::RecordingLoss> got;
  Reports() {
    plat::set_recording_loss_reporter([this](const plat::RecordingLoss& l) {
      std::lock_guard lk(mu);
      got.push_back(l);
    });
  }
  ~Reports() { plat::set_recording_loss_reporter(nullptr); }
};

struct Case {
  const char* name;
  uint32_t batch;     // write batching of the writer
  size_t partial;     // bytes the first failed write still writes
  uint32_t len;       // picture bytes (odd ones are padded)
  bool speech;
};

class AviWriterFullDrive : public ::testing::TestWithParam<Case> {};

TEST_P(AviWriterFullDrive, KeepsWholeChunksAndWritesOnWhereTheFileEnds) {
  const Case& c = GetParam();
  vqltest::TempRoot root;
  root.make_drive('D');
  ASSERT_TRUE(plat::create_directories("D:\\Vql-Video\\Image\\PC\\Cam1\\20261214"));
  Reports reports;
  vqltest::FullDrive drive(root.path() / "D");
  AviWriter w;
  w.set_write_batch(c.batch);
  w.prepare(true, c.speech, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kFile), 1);

  std::vector<uint8_t> speech(320, 0x11);
  uint32_t frame = 1, refused = 0;
  auto add = [&](uint32_t n) {
    const auto p = picture(n, c.len + n % 3);
    if (c.speech) w.add_speech(speech.data(), uint32_t(speech.size()));
    if (w.add_pictures(p.data(), uint32_t(p.size()), int(frame++)) == 0) ++refused;
  };
  for (uint32_t n = 1; n <= 40; ++n) add(n);
  drive.fill(c.partial);
  for (uint32_t n = 41; n <= 80; ++n) add(n);
  w.flush();  // what a batch still holds meets the full drive too
  drive.free();
  for (uint32_t n = 81; n <= 120; ++n) add(n);
  const uint32_t written = w.pictures_written();
  const uint32_t lost = w.pictures_lost();
  ASSERT_EQ(w.close(), 1);

  EXPECT_GT(drive.failed(), 0);
  EXPECT_GE(lost, 40u);  // every picture of the full stretch at least
  EXPECT_EQ(written + lost, 120u);
  if (c.batch == 0) EXPECT_EQ(refused, 40u);
  const vqltest::IndexCheck check = vqltest::check_index(kFile);
  ASSERT_TRUE(check.ok) << check.problem;
  EXPECT_EQ(check.pictures, written);

  // The pictures after the space came back are all in the index, in order,
  // with their own bytes.
  const auto index = read_index(kFile);
  const auto bytes = plat::read_file(kFile, 64u << 20);
  ASSERT_TRUE(index && bytes);
  std::vector<uint32_t> found;
  for (const IndexEntry& e : *index) {
    if (e.id == fourcc("01wb") || e.size == 0) continue;
    found.push_back(uint8_t((*bytes)[kMoviIdOffset + e.offset + 8 + 8]));
  }
  ASSERT_GE(found.size(), 40u);
  for (uint32_t n = 81; n <= 120; ++n) EXPECT_EQ(found[found.size() - 121 + n], n % 256);

  // One spell: said when it began and when writing worked again.
  std::lock_guard lk(reports.mu);
  ASSERT_EQ(reports.got.size(), 2u);
  EXPECT_EQ(reports.got[0].kind, plat::RecordingLoss::Kind::Failed);
  EXPECT_EQ(reports.got[1].kind, plat::RecordingLoss::Kind::Resumed);
  EXPECT_EQ(reports.got[0].error, ENOSPC);
  EXPECT_EQ(reports.got[0].win_path, kFile);
  EXPECT_EQ(reports.got[0].pictures + reports.got[1].pictures, lost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AviWriterFullDrive,
    ::testing::Values(Case{"EveryCallWritten", 0, 100, 1001, false},
                      Case{"CutInTheHead", 0, 3, 2000, false},
                      Case{"Batched", 65536, 40000, 3001, false},
                      Case{"BatchedWithSpeech", 65536, 12345, 2047, true},
                      Case{"NothingOfTheFirstWrite", 0, 0, 500, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A drive that is full for the index at the close: the file ends at its last
// whole chunk with the header of an open file, which the repair rebuilds,
// and the close says the spell.
TEST(AviWriterFullDriveClose, NoRoomForTheIndexLeavesTheChunksWhole) {
  vqltest::TempRoot root;
  root.make_drive('D');
  ASSERT_TRUE(plat::create_directories("D:\\Vql-Video\\Image\\PC\\Cam1\\20261214"));
  Reports reports;
  vqltest::FullDrive drive(root.path() / "D");
  AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kFile), 1);
  for (uint32_t n = 1; n <= 10; ++n) {
    const auto p = picture(n, 999);
    ASSERT_EQ(w.add_pictures(p.data(), uint32_t(p.size()), int(n)), 1);
  }
  drive.fill(50);
  ASSERT_EQ(w.close(), 1);
  drive.free();
  const auto summary = read_summary(kFile);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->total_frames, 0u);
  EXPECT_FALSE(read_index(kFile));
  const auto chunks = walk_chunks(kFile);
  ASSERT_EQ(chunks.size(), 10u);
  EXPECT_EQ(chunks.back().position + 8 + 1000, summary->file_size);
  std::lock_guard lk(reports.mu);
  ASSERT_EQ(reports.got.size(), 2u);
  EXPECT_EQ(reports.got[1].kind, plat::RecordingLoss::Kind::Closed);
}

// No room for the header: no file is made, and the start fails.
TEST(AviWriterFullDriveOpen, NoRoomForTheHeaderMakesNoFile) {
  vqltest::TempRoot root;
  root.make_drive('D');
  ASSERT_TRUE(plat::create_directories("D:\\Vql-Video\\Image\\PC\\Cam1\\20261214"));
  vqltest::FullDrive drive(root.path() / "D");
  drive.fill(1000);
  AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  EXPECT_EQ(w.open(kFile), 0);
  EXPECT_FALSE(plat::file_exists(kFile));
  EXPECT_FALSE(w.is_open());
}

}  // namespace
