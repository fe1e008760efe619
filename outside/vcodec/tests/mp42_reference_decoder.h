// Decodes "mp42" pictures with libavcodec itself, independently of the codec
// layer, so tests can check what the layer or the server produced.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vcodectest {

class Mp42ReferenceDecoder {
 public:
  explicit Mp42ReferenceDecoder(int width = 352, int height = 288) : w_(width), h_(height) {
    const AVCodec* d = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
    ctx_ = avcodec_alloc_context3(d);
    ctx_->width = w_;
    ctx_->height = h_;
    EXPECT_EQ(avcodec_open2(ctx_, d, nullptr), 0);
  }
  ~Mp42ReferenceDecoder() {
    avcodec_free_context(&ctx_);
    av_frame_free(&f_);
    av_packet_free(&p_);
  }
  Mp42ReferenceDecoder(const Mp42ReferenceDecoder&) = delete;
  Mp42ReferenceDecoder& operator=(const Mp42ReferenceDecoder&) = delete;

  // One picture in, its luma plane (width x height bytes) out.
  bool decode(const std::vector<uint8_t>& data, std::vector<uint8_t>& luma) {
    std::vector<uint8_t> padded(data);
    padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    p_->data = padded.data();
    p_->size = int(data.size());
    if (avcodec_send_packet(ctx_, p_) < 0 || avcodec_receive_frame(ctx_, f_) < 0) return false;
    luma.resize(size_t(w_) * size_t(h_));
    for (int y = 0; y < h_; ++y)
      std::memcpy(&luma[size_t(y) * size_t(w_)], f_->data[0] + y * f_->linesize[0], size_t(w_));
    av_frame_unref(f_);
    return true;
  }

 private:
  int w_, h_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* f_ = av_frame_alloc();
  AVPacket* p_ = av_packet_alloc();
};

}  // namespace vcodectest
