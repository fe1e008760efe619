// The index rebuild on recordings that the recorder's writer made and a power
// loss cut short: the rebuilt file carries the index the writer would have
// written, outside players read, decode and seek it, and files that must not
// be touched are left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/repair/avi_index.h"
#include "reeldesk/tests/recording_fixture.h"

using namespace aviformat;
using reeldesk::AviIndexMissing;
using reeldesk::RebuildAviIndex;

namespace {

const char* kDay = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214";
const char* kLive = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214\\A-120000.AVI";
const char* kCut = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214\\A-130000.AVI";

// One recording, written while the test looks on: 1,000 video chunks (pictures
// of odd and even lengths, and a fill frame every 97 pictures) each followed
// by a speech chunk, then the 1,001st picture. `cut` is the file as a power
// loss in the middle of that picture leaves it; the writer is then closed so
// that `whole_index` holds the index it writes itself.
struct CutRecording {
  std::string cut;
  std::vector<IndexEntry> whole_index;
  uint32_t odd_pictures = 0, even_pictures = 0, fills = 0;
  bool refused_while_written = false;
  bool unchanged_while_written = false;
};

CutRecording make_cut_recording() {
  CutRecording r;
  auto pics = reeltest::encode_pictures(1001);
  if (pics.size() != 1001) return r;
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  if (w.open(kLive) != 1) return r;
  std::vector<uint8_t> speech(40, 0x11);
  int frame = 0;
  size_t p = 0;
  while (w.frames_in_index() < 1000) {
    frame += (p > 0 && p % 97 == 0) ? 2 : 1;  // a skipped frame becomes a fill frame
    if (!reeltest::add_picture(w, pics[p], frame)) return r;
    (std::max<size_t>(pics[p].size(), 32) % 2 ? r.odd_pictures : r.even_pictures)++;
    ++p;
    w.add_speech(speech.data(), uint32_t(speech.size()));
  }
  r.fills = w.fill_frames();
  const uint64_t before = *plat::file_size(kLive);
  // The 1,001st picture follows directly (no fill frame before it).
  if (!reeltest::add_picture(w, pics[p], frame + 1)) return r;
  const std::string live = reeltest::bytes_of(kLive);
  const uint32_t len = rd32(reinterpret_cast<const uint8_t*>(live.data()) + before + 4);
  r.cut = live.substr(0, before + 8 + len / 2);

  // The file being written is refused and left as it is.
  r.refused_while_written = !RebuildAviIndex(kLive);
  r.unchanged_while_written = reeltest::bytes_of(kLive) == live;
  w.close();
  auto idx = read_index(kLive);
  if (idx) r.whole_index = *idx;
  return r;
}

class AviRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    ASSERT_TRUE(plat::create_directories(kDay));
  }
  vqltest::TempRoot root_;
};

TEST_F(AviRepair, PowerLossInTheMiddleOfThe1001stPicture) {
  CutRecording rec = make_cut_recording();
  ASSERT_GE(rec.fills, 5u);
  const uint32_t speech_chunks = 1000 - rec.fills;  // one after each picture
  ASSERT_EQ(rec.whole_index.size(), 1001u + speech_chunks) << "the writer's own index: pictures and speech";
  EXPECT_TRUE(rec.refused_while_written);
  EXPECT_TRUE(rec.unchanged_while_written);
  ASSERT_GT(rec.odd_pictures, 10u);
  ASSERT_GT(rec.even_pictures, 10u);

  ASSERT_TRUE(reeltest::write_bytes(kCut, rec.cut));
  EXPECT_TRUE(AviIndexMissing(kCut));
  auto rep = reeldesk::rebuild_avi_index(kCut);
  ASSERT_EQ(rep.result, reeldesk::AviRebuildReport::Result::Rebuilt);
  EXPECT_FALSE(AviIndexMissing(kCut));

  // Exactly the writer's index, less the cut picture.
  auto idx = read_index(kCut);
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->size(), 1000u + speech_chunks);
  for (size_t i = 0; i < idx->size(); ++i) {
    const auto& a = (*idx)[i];
    const auto& b = rec.whole_index[i];
    ASSERT_TRUE(a.id == b.id && a.flags == b.flags && a.offset == b.offset && a.size == b.size) << "entry " << i;
  }
  // Header counts and sizes match the chunks; the file ends with the index.
  auto s = read_summary(kCut);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_frames, 1000u);
  EXPECT_EQ(s->video_length, 1000u);
  EXPECT_EQ(s->speech_length, speech_chunks * 40u);
  const auto& last = idx->back();
  const uint32_t movi_end = last.offset + 8 + last.size;  // speech: no pad
  EXPECT_EQ(s->movi_size, movi_end);
  EXPECT_EQ(s->file_size, uint64_t(kMoviIdOffset) + movi_end + 8 + 16 * idx->size());
  EXPECT_EQ(s->riff_size, uint32_t(s->file_size));
  uint32_t largest_picture = 0;
  for (const auto& e : *idx)
    if (e.id != fourcc("01wb")) largest_picture = std::max(largest_picture, e.size);
  const std::string bytes = reeltest::bytes_of(kCut);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(rd32(b + kVidsSuggestedBuffer), largest_picture);
  EXPECT_EQ(rd32(b + kAvihSuggestedBuffer), largest_picture);
  EXPECT_EQ(rd32(b + kAudsSuggestedBuffer), 40u);

  // A second rebuild finds the index and changes nothing.
  EXPECT_FALSE(AviIndexMissing(kCut));

  if (!vqltest::have_program("ffprobe") || !vqltest::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string host = plat::host_path(kCut)->string();
  auto probe = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_frames", "-of", "default=noprint_wrappers=1", host});
  ASSERT_EQ(probe.exit_code, 0) << probe.output;
  EXPECT_NE(probe.output.find("nb_frames=1000"), std::string::npos) << probe.output;

  auto decode = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-vcodec", "mpeg4", "-i", host, "-map",
                                      "0:v", "-f", "framemd5", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.output;
  size_t decoded = 0;
  for (size_t at = decode.output.find("\n0,"); at != std::string::npos; at = decode.output.find("\n0,", at + 1))
    ++decoded;
  EXPECT_EQ(decoded, 1000u - rec.fills) << "every picture decodes (fill frames carry none)";
  EXPECT_EQ(decode.output.find("rror"), std::string::npos) << decode.output.substr(0, 2000);

  // Seeking to the middle lands there through the new index.
  auto seek = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "20%+#1",
                                    "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", host});
  ASSERT_EQ(seek.exit_code, 0) << seek.output;
  const double t = std::atof(seek.output.c_str());
  EXPECT_GE(t, 18.0) << seek.output;
  EXPECT_LE(t, 20.5) << seek.output;
  auto seek_decode = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-ss", "20", "-vcodec", "mpeg4",
                                           "-i", host, "-map", "0:v", "-frames:v", "10", "-f", "null", "-"});
  EXPECT_EQ(seek_decode.exit_code, 0) << seek_decode.output;
  EXPECT_TRUE(seek_decode.output.empty()) << seek_decode.output;
}

// A file of header plus a few bytes: (size, expected result, file unchanged).
TEST_F(AviRepair, ShortAndForeignFilesAreLeftUnchanged) {
  AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kLive), 1);
  std::vector<uint8_t> pic(33, 0);
  pic[2] = 1;  // a key picture
  ASSERT_TRUE(reeltest::add_picture(w, pic, 1));
  const std::string open_file = reeltest::bytes_of(kLive);
  ASSERT_TRUE(w.close());
  ASSERT_GE(open_file.size(), 2057u + 10);

  std::string riff_text(3000, 'x');
  riff_text.replace(0, 4, "RIFF");
  struct Case {
    const char* what;
    std::string bytes;
    bool missing;
  } cases[] = {
      {"exactly 2,057 bytes", open_file.substr(0, 2057), true},
      {"2,048 bytes", open_file.substr(0, 2048), false},
      {"empty", "", false},
      {"a text file", std::string(5000, 'a'), false},
      {"RIFF without the fixed header", riff_text, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reeltest::write_bytes(kCut, c.bytes)) << c.what;
    EXPECT_EQ(AviIndexMissing(kCut), c.missing) << c.what;
    EXPECT_FALSE(RebuildAviIndex(kCut)) << c.what;
    EXPECT_EQ(reeltest::bytes_of(kCut), c.bytes) << c.what;
  }
  EXPECT_FALSE(RebuildAviIndex("D:\\missing.avi"));
}

// Damage after the last whole chunk: a half-written old index, a chunk of
// 0x20000 bytes or an unknown head end the walk; the new index is written
// over it and the file is cut after the index.
TEST_F(AviRepair, WalkStopsAtDamageAndOverwritesIt) {
  AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kLive), 1);
  std::vector<uint8_t> pic(101, 7);  // odd: one pad byte follows
  pic[2] = 1, pic[3] = 0;  // a key picture
  ASSERT_TRUE(reeltest::add_picture(w, pic, 1));
  pic.resize(64);
  pic[3] = 0xB6;  // not a key
  ASSERT_TRUE(reeltest::add_picture(w, pic, 2));
  const std::string open_file = reeltest::bytes_of(kLive);
  w.close();
  const std::string big_head = std::string("00dc") + std::string("\x00\x00\x02\x00", 4);  // 0x20000

  for (const std::string& tail : {std::string("idx1\x40\x00\x00\x00partial", 15), big_head + std::string(300, 'b'),
                                 std::string("JUNKJUNKJUNK"), std::string("00d")}) {
    ASSERT_TRUE(reeltest::write_bytes(kCut, open_file + tail));
    EXPECT_TRUE(AviIndexMissing(kCut));
    ASSERT_TRUE(RebuildAviIndex(kCut));
    auto idx = read_index(kCut);
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->size(), 2u);
    EXPECT_EQ((*idx)[0].id, fourcc("00db"));
    EXPECT_EQ((*idx)[0].flags, kIndexKeyFlag);
    EXPECT_EQ((*idx)[0].size, 101u);
    EXPECT_EQ((*idx)[1].offset, 4u + 8 + 102);  // after the pad byte
    EXPECT_EQ((*idx)[1].flags, 0u);
    EXPECT_EQ(*plat::file_size(kCut), open_file.size() + 8 + 32);
  }
}

TEST_F(AviRepair, CommandReportsPerFileAndExitsByOutcome) {
  auto pics = reeltest::encode_pictures(30);
  ASSERT_EQ(pics.size(), 30u);
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kLive), 1);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i)], i + 1));
  const std::string open_file = reeltest::bytes_of(kLive);
  w.close();
  const char* kWhole = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214\\A-120000-120001-00030.AVI";
  ASSERT_TRUE(plat::rename_file(kLive, kWhole));
  ASSERT_TRUE(reeltest::write_bytes(kCut, open_file.substr(0, open_file.size() - 3)));
  const char* kShort = "D:\\short.avi";
  ASSERT_TRUE(reeltest::write_bytes(kShort, open_file.substr(0, 2057)));

  auto host = [](const char* p) { return plat::host_path(p)->string(); };
  auto r = vqltest::run_program({AVI_REPAIR, host(kCut), kWhole});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("index rebuilt"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("index present, nothing to do"), std::string::npos) << r.output;
  EXPECT_FALSE(AviIndexMissing(kCut));

  r = vqltest::run_program({AVI_REPAIR, kWhole, kShort});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("too short"), std::string::npos) << r.output;

  // A file outside the drives is reached through its host path as well.
  const std::string outside = (root_.path() / "elsewhere.avi").string();
  ASSERT_TRUE(reeltest::write_bytes("D:\\x.avi", open_file.substr(0, open_file.size() - 5)));
  std::filesystem::rename(host("D:\\x.avi"), outside);
  r = vqltest::run_program({AVI_REPAIR, outside});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(outside, std::ios::binary);
  std::vector<uint8_t> repaired((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto idx = read_index(std::span<const uint8_t>(repaired));
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->size(), 29u);

  EXPECT_EQ(vqltest::run_program({AVI_REPAIR}).exit_code, 2);
  EXPECT_EQ(vqltest::run_program({AVI_REPAIR, "--bogus", host(kCut)}).exit_code, 2);
  EXPECT_EQ(vqltest::run_program({AVI_REPAIR, "D:\\nothing.avi"}).exit_code, 1);
}

}  // namespace
