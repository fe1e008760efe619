// Recording a simulated channel, and reading back what a recording holds:
// the chunks, the pictures decoded with libavcodec and the burnt-in frame
// counters, and what ffprobe and ffmpeg make of the file.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/encboard.h"
#include "encboard/stream_recorder.h"
#include "platform/files.h"
#include "platform/testing/process.h"
#include "simhw/camera.h"

namespace enctest {

// Records channel 1 into `win_path` as the capture-card library does: `fps`
// pictures a second with a key picture every second, `prerecord_s` seconds
// held before the start; the channel runs `warm_up` first, then records for
// `length`. `pictures` gets the count the cut reports.
inline void record_channel_1(int32_t fps, int32_t prerecord_s, std::chrono::milliseconds warm_up,
                             const char* win_path, std::chrono::milliseconds length, int32_t& pictures) {
  ASSERT_EQ(SetFrameRateControl(1, fps, fps), 0);
  ASSERT_EQ(SetPrepRecodeTime(1, prerecord_s), 0);
  std::this_thread::sleep_for(warm_up);
  ASSERT_EQ(AviStreamCaptureStart(1, win_path), 0);
  std::this_thread::sleep_for(length);
  pictures = AviStreamCaptureCut(1);
}

struct RecordedFile {
  std::vector<int64_t> counters;  // of every picture, in file order (-1 unreadable)
  uint32_t pictures = 0;
  uint32_t fill_frames = 0;
  bool first_is_key = false;
  int decode_errors = 0;
};

inline RecordedFile read_recording(const std::string& win_path) {
  RecordedFile r;
  auto chunks = aviformat::walk_chunks(win_path);
  auto f = plat::File::open(win_path, plat::File::Mode::Read);
  if (!f) return r;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool first = true;
  for (const auto& c : chunks) {
    if (c.id == aviformat::fourcc("01wb")) continue;
    if (c.size == 0) {
      ++r.fill_frames;
      continue;
    }
    ++r.pictures;
    if (first) {
      r.first_is_key = c.id == aviformat::fourcc("00db");
      first = false;
    }
    std::vector<uint8_t> data(c.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    f->pread(data.data(), c.size, c.position + 8);
    pkt->data = data.data();
    pkt->size = int(c.size);
    if (avcodec_send_packet(ctx, pkt) < 0) {
      ++r.decode_errors;
      r.counters.push_back(-1);
      continue;
    }
    if (avcodec_receive_frame(ctx, frame) == 0) {
      std::vector<uint8_t> y(size_t(frame->width) * frame->height);
      for (int row = 0; row < frame->height; ++row)
        std::copy(frame->data[0] + row * frame->linesize[0], frame->data[0] + row * frame->linesize[0] + frame->width,
                  y.begin() + long(row) * frame->width);
      r.counters.push_back(simhw::read_burnt_in_counter(y.data(), frame->width, frame->height));
    } else {
      r.counters.push_back(-1);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return r;
}

struct Probe {
  bool ok = false;
  std::string output;
};

// ffprobe's frame count and duration of the video stream.
inline Probe ffprobe(const std::string& win_path) {
  Probe p;
  auto host = plat::host_path(win_path);
  if (!host) return p;
  auto r = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_frames,duration,codec_tag_string", "-of", "default=noprint_wrappers=1",
                                 host->string()});
  p.ok = r.exit_code == 0;
  p.output = r.output;
  return p;
}

// ffmpeg decodes every picture with the MPEG-4 decoder; "" when it said nothing.
inline std::string ffmpeg_decode_errors(const std::string& win_path) {
  auto host = plat::host_path(win_path);
  if (!host) return "<no path>";
  auto r = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-vcodec", "mpeg4", "-i", host->string(),
                                 "-map", "0:v", "-f", "null", "-"});
  return r.exit_code == 0 ? r.output : "exit " + std::to_string(r.exit_code) + ": " + r.output;
}

}  // namespace enctest
