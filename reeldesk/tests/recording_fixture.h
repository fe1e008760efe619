// Real recordings for the tests: MPEG-4 Part 2 pictures encoded with
// libavcodec, written by the recorder's own AVI writer.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"

namespace reeltest {

// `count` CIF pictures of a moving bar, a key picture every `gop`.
inline std::vector<std::vector<uint8_t>> encode_pictures(int count, int gop = 25) {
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
  c->bit_rate = 300000;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return out;
  }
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
      for (int x = 0; x < 352; ++x)
        f->data[0][y * f->linesize[0] + x] = uint8_t(((x + i * 3) % 352) < 40 ? 235 : 16 + (y + i) % 200);
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 176; ++x) {
        f->data[1][y * f->linesize[1] + x] = uint8_t(128 + (i % 7));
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

// Hands one picture to the writer as the recorder does (a run of one chunk).
inline bool add_picture(aviformat::AviWriter& w, const std::vector<uint8_t>& pic, int frame) {
  std::vector<uint8_t> run(4 + pic.size());
  aviformat::wr32(run.data(), uint32_t(pic.size()));
  std::copy(pic.begin(), pic.end(), run.begin() + 4);
  if (pic.size() < aviformat::kMinChunk) {
    run.resize(4 + aviformat::kMinChunk);
    aviformat::wr32(run.data(), aviformat::kMinChunk);
  }
  return w.add_pictures(run.data(), uint32_t(run.size()), frame) == 1;
}

inline std::string bytes_of(std::string_view win_path) { return plat::read_file(win_path).value_or(""); }
inline bool write_bytes(std::string_view win_path, std::string_view bytes) {
  plat::delete_file(win_path);
  return plat::append_file(win_path, bytes);
}

}  // namespace reeltest
