// The four-port recorder writes each chunk of a gathered block into its own
// port's file: real MPEG-4 pictures of three ports interleaved in one ring
// become three files that ffmpeg decodes, and the stream callback gets each
// block once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encboard/aviformat/avi_layout.h"
#include "encboard/aviformat/testing/recording.h"
#include "encboard/quad/port_recorder.h"
#include "encboard/tests/record_support.h"
#include "encboard/aviformat/testing/index_check.h"
#include "platform/recording_faults.h"
#include "platform/testing/children.h"
#include "platform/testing/full_drive.h"
#include "platform/testing/temp_root.h"
#include "encboard/aviformat/avi_reader.h"
#include <filesystem>

namespace {

using namespace encboard::quad;

void append_chunk(std::vector<uint8_t>& block, const std::vector<uint8_t>& pic, int port) {
  const bool key = aviformat::is_key_picture(pic.data(), uint32_t(pic.size()));
  const size_t at = block.size();
  block.resize(at + 8 + pic.size() + 4);
  std::memcpy(block.data() + at, key ? "00db" : "00dc", 4);
  aviformat::wr32(block.data() + at + 4, uint32_t(pic.size() + 4));
  std::memcpy(block.data() + at + 8, pic.data(), pic.size());
  uint8_t trailer[4] = {uint8_t(port), 0, 0, 0};
  std::memcpy(block.data() + at + 8 + pic.size(), trailer, 4);
}

struct Delivered {
  uint32_t number, bytes;
};
std::vector<Delivered> g_delivered;
void on_stream(uint32_t number, uint32_t bytes, const void*, int32_t, int32_t) {
  g_delivered.push_back({number, bytes});
}

plat::LocalTime wake_at(int ms) {
  plat::LocalTime t;
  t.hour = 10;
  t.second = ms / 1000;
  t.millisecond = ms % 1000;
  return t;
}

TEST(PortRecorderTest, ABlockOfThreePortsIsSplitOverThreeFiles) {
  vqltest::TempRoot root;
  plat::create_directory("C:\\quad");
  const auto pictures = avitest::mpeg4_cif_pictures(20, 5, 200000, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int y) { return uint8_t((x + y + 4 * i) & 0xFF); }, 128, 128);
  });
  ASSERT_EQ(pictures.size(), 20u);

  PortRecorder rec(1);
  rec.set_callback(on_stream);
  // Ports 1 and 3 stream to the network; port 0 records only.
  rec.set_delivery(1, true);
  rec.set_delivery(3, true);
  g_delivered.clear();
  const char* files[4] = {"C:\\quad\\p0.avi", "C:\\quad\\p1.avi", nullptr, "C:\\quad\\p3.avi"};
  for (int port : {0, 1, 3}) ASSERT_TRUE(rec.start(port, files[port], PortRecordingSetup{}));
  EXPECT_FALSE(rec.recording(2));

  // The first two pictures come before any key picture reaches port 3: its
  // file starts with its first key picture.
  for (size_t i = 0; i < pictures.size(); ++i) {
    std::vector<uint8_t> block;
    append_chunk(block, pictures[i], 0);
    append_chunk(block, pictures[i], 1);
    append_chunk(block, pictures[i], 2);  // port 2 does not record
    if (i >= 2) append_chunk(block, pictures[i], 3);
    ASSERT_TRUE(rec.hand_video(block.data(), uint32_t(block.size()), wake_at(40 * int(i)))) << i;
    // Each streaming port gets its own chunk (head, picture, trailer) under
    // its channel handle (processor 1: handles 5 to 8).
    const uint32_t chunk = uint32_t(8 + pictures[i].size() + 4);
    ASSERT_EQ(g_delivered.size(), i >= 2 ? 2u : 1u) << i;
    EXPECT_EQ(g_delivered[0].number, 6u);
    EXPECT_EQ(g_delivered[0].bytes, chunk);
    if (i >= 2) {
      EXPECT_EQ(g_delivered[1].number, 8u);
      EXPECT_EQ(g_delivered[1].bytes, chunk);
    }
    g_delivered.clear();
  }
  EXPECT_EQ(rec.cut(0), 20u);
  EXPECT_EQ(rec.cut(1), 20u);
  EXPECT_EQ(rec.cut(3), 15u);  // from picture 5, the next key picture
  EXPECT_EQ(rec.cut(2), 0u);
  for (int port : {0, 1, 3}) {
    const auto r = enctest::read_recording(files[port]);
    EXPECT_EQ(r.pictures, port == 3 ? 15u : 20u) << port;
    EXPECT_TRUE(r.first_is_key) << port;
    EXPECT_EQ(r.decode_errors, 0) << port;
    EXPECT_EQ(enctest::ffmpeg_decode_errors(files[port]), "") << port;
  }
}

// Pictures of these boards may be shorter than 32 bytes: they are kept,
// with no write-fault line. A chunk whose port byte is above 3 drops the
// rest of its block and is written down in "errc.txt".
TEST(PortRecorderTest, ShortPicturesAreKeptAndABadPortIsWrittenDown) {
  vqltest::TempRoot root;
  plat::create_directory("C:\\quad");
  const auto pictures = avitest::mpeg4_cif_pictures(2, 25, 200000, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int y) { return uint8_t((x * y + i) & 0xFF); }, 128, 128);
  });
  ASSERT_EQ(pictures.size(), 2u);
  PortRecorder rec(0);
  ASSERT_TRUE(rec.start(2, "C:\\quad\\short.avi", PortRecordingSetup{}));
  std::vector<uint8_t> block;
  append_chunk(block, pictures[0], 2);  // the key picture
  ASSERT_TRUE(rec.hand_video(block.data(), uint32_t(block.size()), wake_at(0)));
  for (int i = 1; i <= 3; ++i) {
    block.clear();
    append_chunk(block, std::vector<uint8_t>(12, uint8_t(i)), 2);  // 16 bytes with the trailer
    append_chunk(block, pictures[1], 2);
    ASSERT_TRUE(rec.hand_video(block.data(), uint32_t(block.size()), wake_at(80 * i))) << i;
  }
  block.clear();
  append_chunk(block, pictures[1], 7);
  append_chunk(block, pictures[1], 2);  // dropped with the rest of the block
  EXPECT_TRUE(rec.hand_video(block.data(), uint32_t(block.size()), wake_at(400)));
  EXPECT_EQ(rec.bad_port_blocks(), 1);
  EXPECT_EQ(rec.cut(2), 7u);
  int short_chunks = 0;
  for (const auto& c : aviformat::walk_chunks("C:\\quad\\short.avi")) short_chunks += c.size == 16 ? 1 : 0;
  EXPECT_EQ(short_chunks, 3);
  EXPECT_EQ(vqltest::read_text(root.path() / "C" / "errc.txt"), "7\r\n");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "C" / "ErAvfEvent0.txt"));
}

// The drive fills for a stretch of the recording and is freed: each port's
// file keeps whole chunks only, its count is the pictures it holds, the
// pictures from the first key picture after the space came back are in its
// index, the file decodes without error, and each file's spell is told once.
TEST(PortRecorderTest, ADriveFullForAStretchLeavesWholeFilesThatWriteOn) {
  vqltest::TempRoot root;
  root.make_drive('D');
  plat::create_directory("D:\\quad");
  const auto pictures = avitest::mpeg4_cif_pictures(60, 5, 200000, [](AVFrame& f, int i) {
    avitest::paint_cif(f, [i](int x, int y) { return uint8_t((x + 2 * y + 3 * i) & 0xFF); }, 128, 128);
  });
  ASSERT_EQ(pictures.size(), 60u);
  std::vector<plat::RecordingLoss> reports;
  plat::set_recording_loss_reporter([&](const plat::RecordingLoss& l) { reports.push_back(l); });
  vqltest::FullDrive drive(root.path() / "D");
  PortRecorder rec(0);
  const char* files[2] = {"D:\\quad\\p0.avi", "D:\\quad\\p1.avi"};
  for (int port : {0, 1}) ASSERT_TRUE(rec.start(port, files[port], PortRecordingSetup{}));
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i == 20) drive.fill(333);
    if (i == 38) drive.free();
    std::vector<uint8_t> block;
    append_chunk(block, pictures[i], 0);
    append_chunk(block, pictures[i], 1);
    rec.hand_video(block.data(), uint32_t(block.size()), wake_at(40 * int(i)));
  }
  // 20 before; 20 from picture 40, the first key picture after the space
  // came back (38 and 39 wait for it).
  EXPECT_EQ(rec.cut(0), 40u);
  EXPECT_EQ(rec.cut(1), 40u);
  plat::set_recording_loss_reporter(nullptr);
  for (int port : {0, 1}) {
    SCOPED_TRACE(files[port]);
    const vqltest::IndexCheck c = vqltest::check_index(files[port]);
    EXPECT_TRUE(c.ok) << c.problem;
    EXPECT_EQ(c.pictures, 40u);
    const auto r = enctest::read_recording(files[port]);
    EXPECT_EQ(r.pictures, 40u);
    EXPECT_EQ(r.decode_errors, 0);
    EXPECT_EQ(enctest::ffmpeg_decode_errors(files[port]), "");
  }
  ASSERT_EQ(reports.size(), 4u);
  for (int port : {0, 1}) {
    int failed = 0, resumed = 0;
    for (const auto& l : reports) {
      if (l.win_path != files[port]) continue;
      failed += l.kind == plat::RecordingLoss::Kind::Failed;
      resumed += l.kind == plat::RecordingLoss::Kind::Resumed;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(resumed, 1);
    // Pictures 20 to 39 are lost: 20..37 failed or waited for a key picture
    // while the drive was full, 38 and 39 waited for it after.
    uint32_t lost = 0;
    for (const auto& l : reports)
      if (l.win_path == files[port]) lost += l.pictures;
    EXPECT_EQ(lost, 20u);
  }
}

TEST(PortRecorderTest, RefusedBlocksAndAudioBeforeTheKeyPicture) {
  vqltest::TempRoot root;
  PortRecorder rec(0);
  std::vector<uint8_t> tiny(20, 0);
  EXPECT_FALSE(rec.hand_video(tiny.data(), uint32_t(tiny.size()), wake_at(0)));
  std::vector<uint8_t> audio(8 + 100, 0);
  std::memcpy(audio.data(), "01wb", 4);
  EXPECT_TRUE(rec.hand_audio(audio.data(), uint32_t(audio.size()), 1));
  EXPECT_FALSE(rec.hand_audio(audio.data(), uint32_t(audio.size()), 4));
  std::vector<uint8_t> long_audio(2001, 0);
  EXPECT_FALSE(rec.hand_audio(long_audio.data(), uint32_t(long_audio.size()), 0));
  // A file that cannot be created leaves the port not recording.
  EXPECT_FALSE(rec.start(0, "C:\\missing-folder\\x.avi", PortRecordingSetup{}));
  EXPECT_FALSE(rec.recording(0));
}

}  // namespace
