// Small recordings for tests: MPEG-4 Part 2 pictures encoded with libavcodec,
// handed to the recorder's own AVI writer as the recorder hands them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "encboard/aviformat/avi_layout.h"
#include "encboard/aviformat/avi_writer.h"
#include "encboard/aviformat/testing/libav_encode.h"

namespace avitest {

// `count` CIF pictures as MPEG-4 Part 2 at 25 a second, I and P pictures
// with a key picture every `gop`; `bit_rate` 0 keeps the encoder's own.
// `draw(frame, i)` paints picture i (YUV 4:2:0). Empty when there is no
// encoder.
inline std::vector<std::vector<uint8_t>> mpeg4_cif_pictures(int count, int gop, int64_t bit_rate,
                                                             const std::function<void(AVFrame&, int)>& draw) {
  auto setup = [&](AVCodecContext& c) {
    c.width = 352;
    c.height = 288;
    c.time_base = AVRational{1, 25};
    c.framerate = AVRational{25, 1};
    c.gop_size = gop;
    c.max_b_frames = 0;
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    if (bit_rate != 0) c.bit_rate = bit_rate;
  };
  return encode_with_libavcodec(avcodec_find_encoder(AV_CODEC_ID_MPEG4), count, setup, draw).packets;
}

// Paints a CIF picture of a YUV 4:2:0 frame: `luma(x, y)` at every pixel,
// flat chroma.
template <class Luma>
void paint_cif(AVFrame& f, Luma luma, uint8_t cb, uint8_t cr) {
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x) f.data[0][y * f.linesize[0] + x] = luma(x, y);
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 176; ++x) {
      f.data[1][y * f.linesize[1] + x] = cb;
      f.data[2][y * f.linesize[2] + x] = cr;
    }
}

// Hands one picture to the writer as the recorder does (a run of one chunk,
// padded to the smallest chunk the writer takes).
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

}  // namespace avitest
