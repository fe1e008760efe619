// Files written by the writer open in outside players: ffprobe finds the
// frame count and duration, and ffmpeg decodes every picture without error.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <string>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

using namespace aviformat;

namespace {

// Encodes `count` CIF pictures of a moving bar as MPEG-4 Part 2 (I and P).
std::vector<std::vector<uint8_t>> encode_pictures(int count, int gop) {
  std::vector<std::vector<uint8_t>> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return out;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = 352;
  c->height = 288;
  c->time_base = AVRational{1, 25};
  c->framerate = AVRational{25, 1};
  c->gop_size = gop;
  c->max_b_frames = 0;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->bit_rate = 400000;
  if (avcodec_open2(c, codec, nullptr) < 0) return out;
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt;
  f->width = c->width;
  f->height = c->height;
  av_frame_get_buffer(f, 0);
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, pkt) == 0) {
      out.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  for (int i = 0; i < count; ++i) {
    av_frame_make_writable(f);
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(((x + i * 4) % 352) < 40 ? 235 : 16 + y / 2);
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 176; ++x) {
        f->data[1][y * f->linesize[1] + x] = 128;
        f->data[2][y * f->linesize[2] + x] = 128;
      }
    f->pts = i;
    avcodec_send_frame(c, f);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return out;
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
    std::vector<uint8_t> run(4 + pics[i].size());
    wr32(run.data(), uint32_t(pics[i].size()));
    std::copy(pics[i].begin(), pics[i].end(), run.begin() + 4);
    if (pics[i].size() < 32) run.resize(4 + 32), wr32(run.data(), 32);
    ASSERT_EQ(w.add_pictures(run.data(), uint32_t(run.size()), int(i) + 1), 1) << i;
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

}  // namespace
