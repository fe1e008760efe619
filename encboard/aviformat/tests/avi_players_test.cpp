// Files written by the writer open in outside players: ffprobe finds the
// frame count and duration, and ffmpeg decodes every picture without error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "encboard/aviformat/testing/recording.h"
#include "platform/files.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

using namespace aviformat;

namespace {

// `count` CIF pictures of a moving bar as MPEG-4 Part 2 (I and P).
std::vector<std::vector<uint8_t>> encode_pictures(int count, int gop) {
  return avitest::mpeg4_cif_pictures(count, gop, 400000, [](AVFrame& f, int i) {
    auto bar = [i](int x, int y) { return uint8_t(((x + i * 4) % 352) < 40 ? 235 : 16 + y / 2); };
    avitest::paint_cif(f, bar, 128, 128);
  });
}

TEST(AviPlayers, FfprobeAndFfmpegReadTheRecording) {
  if (!vqltest::have_program("ffprobe") || !vqltest::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\rec"));
  const char* path = "C:\\rec\\A-101500.AVI";
  auto pics = encode_pictures(100, 25);
  ASSERT_EQ(pics.size(), 100u);
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  ASSERT_EQ(w.open(path), 1);
  std::vector<uint8_t> speech(40, 0);
  for (size_t i = 0; i < pics.size(); ++i) {
    ASSERT_TRUE(avitest::add_picture(w, pics[i], int(i) + 1)) << i;
    ASSERT_EQ(w.add_speech(speech.data(), 40), 1);
  }
  ASSERT_EQ(w.close(), 1);
  auto idx = read_index(path);
  ASSERT_TRUE(idx);
  EXPECT_EQ((*idx)[0].id, fourcc("00db"));

  const std::string host = plat::host_path(path)->string();
  auto probe = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_frames,duration,width,height", "-of",
                                     "default=noprint_wrappers=1", host});
  ASSERT_EQ(probe.exit_code, 0) << probe.output;
  EXPECT_NE(probe.output.find("nb_frames=100"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("duration=4.000000"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("width=352"), std::string::npos) << probe.output;

  auto decode = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-vcodec", "mpeg4", "-i", host,
                                      "-map", "0:v", "-f", "null", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.output;
  EXPECT_TRUE(decode.output.empty()) << decode.output;
}

// A file cut before its first picture is still a whole AVI: ffprobe reads
// its header and stream without error and ffmpeg reads it to its end (a
// stream copy: there is no picture to decode).
TEST(AviPlayers, AFileCutBeforeItsFirstPictureOpensInFfprobeAndFfmpeg) {
  if (!vqltest::have_program("ffprobe") || !vqltest::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\rec"));
  const char* path = "C:\\rec\\A-101600.AVI";
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  ASSERT_EQ(w.open(path), 1);
  ASSERT_EQ(w.close(), 1);
  auto idx = read_index(path);
  ASSERT_TRUE(idx);
  EXPECT_TRUE(idx->empty());

  const std::string host = plat::host_path(path)->string();
  auto probe = vqltest::run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height",
                                     "-of", "default=noprint_wrappers=1", host});
  ASSERT_EQ(probe.exit_code, 0) << probe.output;
  EXPECT_NE(probe.output.find("codec_type=video"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("width=352"), std::string::npos) << probe.output;
  auto copy = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", host, "-map", "0:v", "-c", "copy",
                                    "-f", "null", "-"});
  EXPECT_EQ(copy.exit_code, 0) << copy.output;
  EXPECT_TRUE(copy.output.empty()) << copy.output;
}

}  // namespace
