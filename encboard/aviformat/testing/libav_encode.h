// Pictures encoded with libavcodec, for tests and benchmarks: the caller sets
// the encoder up and draws each picture; the packets come back in order.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <functional>
#include <vector>

namespace avitest {

struct EncodedPictures {
  bool opened = false;                        // the encoder took the settings
  std::vector<std::vector<uint8_t>> packets;  // in the order the encoder gave them
  std::vector<uint8_t> extradata;             // the encoder's extradata once opened
};

// Encodes `count` pictures with `codec`. `configure` sets the context up
// before it opens (size, pixel format, time base, rate, private options);
// `draw(frame, i)` fills picture i into a writable frame of that size and
// format. Picture i has the time stamp i.
inline EncodedPictures encode_with_libavcodec(const AVCodec* codec, int count,
                                              const std::function<void(AVCodecContext&)>& configure,
                                              const std::function<void(AVFrame&, int)>& draw) {
  EncodedPictures e;
  if (!codec) return e;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  configure(*c);
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return e;
  }
  e.opened = true;
  if (c->extradata) e.extradata.assign(c->extradata, c->extradata + c->extradata_size);
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt;
  f->width = c->width;
  f->height = c->height;
  av_frame_get_buffer(f, 0);
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, pkt) == 0) {
      e.packets.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  for (int i = 0; i < count; ++i) {
    av_frame_make_writable(f);
    draw(*f, i);
    f->pts = i;
    avcodec_send_frame(c, f);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return e;
}

}  // namespace avitest
