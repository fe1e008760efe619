// The decoder wrappers over xvidcore: pictures of the simulated cameras,
// coded as the processors code them, come back as bottom-up 24-bit RGB close
// to the source; the rows follow the decoder's own width, and a stream of
// another size is refused rather than written past the buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "encboard/decoder_wrappers.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"
#include "simhw/surfaces.h"

namespace {

struct Coded {
  std::vector<uint8_t> source;                   // I420 pictures, one after the other
  std::vector<std::vector<uint8_t>> pictures;    // coded
};

Coded code_pictures(int w, int h, int count) {
  simhw::Camera camera(simhw::CameraConfig{});
  simhw::Mpeg4Encoder enc;
  simhw::Mpeg4Params p;
  p.width = w;
  p.height = h;
  p.bitrate = 0;
  p.quantiser = 3;
  EXPECT_TRUE(enc.open(p));
  Coded c;
  const size_t size = simhw::i420_size(w, h);
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> pic(size);
    EXPECT_TRUE(camera.render(static_cast<uint64_t>(i) * 5, w, h, pic.data()));
    std::vector<uint8_t> out;
    bool key = false;
    EXPECT_TRUE(enc.encode(pic.data(), i == 0, out, &key));
    EXPECT_EQ(key, i == 0);
    c.source.insert(c.source.end(), pic.begin(), pic.end());
    c.pictures.push_back(out);
  }
  return c;
}

// PSNR of a decoded bottom-up BGR picture against the I420 source in RGB.
double psnr(const uint8_t* i420, const std::vector<uint8_t>& bgr, int w, int h) {
  const uint8_t* y = i420;
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  double sum = 0;
  for (int row = 0; row < h; ++row) {
    const uint8_t* out = bgr.data() + static_cast<size_t>(h - 1 - row) * w * 3;
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3];
      int ci = (row / 2) * (w / 2) + x / 2;
      simhw::yuv_to_rgb(y[row * w + x], u[ci], v[ci], rgb);
      for (int k = 0; k < 3; ++k) {
        double d = double(rgb[k]) - double(out[x * 3 + (2 - k)]);
        sum += d * d;
      }
    }
  }
  double mse = sum / (double(w) * h * 3);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(DecoderTest, KeyAndFollowingPicturesMatchTheSource) {
  for (auto [w, h] : {std::pair{352, 288}, std::pair{176, 144}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Coded c = code_pictures(w, h, 3);
    void* dec = init_decoder1(w, h, 0);
    ASSERT_NE(dec, nullptr);
    const size_t size = simhw::i420_size(w, h);
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      // Exactly the picture's bytes: rows of the created width.
      std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3, 0);
      ASSERT_EQ(decode1(dec, c.pictures[i].data(), out.data(),
                        static_cast<int32_t>(c.pictures[i].size())),
                0)
          << i;
      EXPECT_GE(psnr(c.source.data() + i * size, out, w, h), 30.0) << i;
    }
    exit_decoder1(dec);
  }
}

TEST(DecoderTest, AStreamOfAnotherSizeIsRefused) {
  Coded big = code_pictures(352, 288, 2);
  void* dec = init_decoder1(176, 144, 0);
  ASSERT_NE(dec, nullptr);
  std::vector<uint8_t> out(176 * 144 * 3, 0);
  EXPECT_EQ(decode1(dec, big.pictures[0].data(), out.data(),
                    static_cast<int32_t>(big.pictures[0].size())),
            -1);
  EXPECT_EQ(decode1(dec, big.pictures[1].data(), out.data(),
                    static_cast<int32_t>(big.pictures[1].size())),
            -1);
  // A key picture of the decoder's own size is taken again.
  Coded small = code_pictures(176, 144, 1);
  EXPECT_EQ(decode1(dec, small.pictures[0].data(), out.data(),
                    static_cast<int32_t>(small.pictures[0].size())),
            0);
  EXPECT_GE(psnr(small.source.data(), out, 176, 144), 30.0);
  exit_decoder1(dec);
}

TEST(DecoderTest, BadArguments) {
  EXPECT_EQ(init_decoder1(0, 288, 0), nullptr);
  EXPECT_EQ(init_decoder1(352, -1, 0), nullptr);
  exit_decoder1(nullptr);  // ignored
  InitOutput1(1, 2, 3, 4, 5);
  std::vector<uint8_t> out(352 * 288 * 3);
  uint8_t bits[16] = {0, 0, 1, 0};
  EXPECT_EQ(decode1(nullptr, bits, out.data(), 16), -1);
  void* dec = init_decoder1(352, 288, 0);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(decode1(dec, nullptr, out.data(), 16), -1);
  EXPECT_EQ(decode1(dec, bits, nullptr, 16), -1);
  EXPECT_EQ(decode1(dec, bits, out.data(), 0), -1);
  exit_decoder1(dec);
}

}  // namespace
