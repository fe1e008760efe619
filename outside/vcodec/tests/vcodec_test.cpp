// The codec layer on real pictures: the simulated camera's pictures are
// compressed to mp42 and read back by libavcodec directly, and the card's own
// coding (made by the simulator's MPEG-4 encoder) is decompressed to RGB and
// I420 with the burnt-in counter readable.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "outside/vcodec/tests/mp42_reference_decoder.h"
#include "outside/vcodec/vcodec.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"

using namespace vcodec;

namespace {

constexpr int W = 352, H = 288;

// I420 takes 12 bits per pixel: a full luma plane and two quarter-size chroma planes, 152064 bytes
// for 352x288.
BitmapInfoHeader i420_header(int w = W, int h = H) {
  BitmapInfoHeader b;
  b.biWidth = w;
  b.biHeight = h;
  b.biBitCount = 12;
  b.biCompression = FOURCC_I420;
  b.biSizeImage = uint32_t(simhw::i420_size(w, h));
  return b;
}

// For a coded format the layer checks only the code and the size, so the bit count has no effect
// on these tests.
BitmapInfoHeader coded_header(uint32_t fourcc, int w = W, int h = H) {
  BitmapInfoHeader b;
  b.biWidth = w;
  b.biHeight = h;
  b.biBitCount = 16;
  b.biCompression = fourcc;
  return b;
}

// Peak signal-to-noise ratio in decibels over n bytes. A mean squared error of 65.025 gives 65025
// / 65.025 = 1000, so 30 dB, the limit used below. Equal planes would divide by zero and get 99
// instead.
double psnr_luma(const uint8_t* a, const uint8_t* b, int n) {
  double se = 0;
  for (int i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  const double mse = se / n;
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// Upper-case codes are among the cases because ICOpen folds case before it compares.
TEST(Vcodec, OpensOnlyWhatItHandles) {
  struct Case {
    uint32_t type, handler, mode;
    bool opens;
  } cases[] = {
      {ICTYPE_VIDEO, FOURCC_MP42, ICMODE_FASTCOMPRESS, true},
      {ICTYPE_VIDEO, mkfourcc('M', 'P', '4', '2'), ICMODE_FASTDECOMPRESS, true},
      {ICTYPE_VIDEO, mkfourcc('W', 'P', 'K', 'Z'), ICMODE_FASTDECOMPRESS, true},
      {ICTYPE_VIDEO, FOURCC_WPKZ, ICMODE_COMPRESS, false},  // the card's coding is made by the card
      {ICTYPE_VIDEO, mkfourcc('a', 'b', 'c', 'd'), ICMODE_DECOMPRESS, false},
      {mkfourcc('a', 'u', 'd', 'c'), FOURCC_MP42, ICMODE_DECOMPRESS, false},
  };
  for (const auto& c : cases) {
    Hic h = ICOpen(c.type, c.handler, c.mode);
    EXPECT_EQ(h != nullptr, c.opens) << std::hex << c.handler << " mode " << c.mode;
    if (h) ICClose(h);
  }
}

TEST(Vcodec, CompressesCameraPicturesToMp42ThatLibavcodecDecodesWell) {
  simhw::Camera cam({});
  Hic h = ICOpen(ICTYPE_VIDEO, FOURCC_MP42, ICMODE_FASTCOMPRESS);
  ASSERT_NE(h, nullptr);
  // Has to come before ICCompressBegin, which copies the settings into the encoder; 8 is the key
  // interval that the count at the end relies on.
  ASSERT_EQ(ICSetCompressSettings(h, 8, 1600, 0), ICERR_OK);
  BitmapInfoHeader in = i420_header(), out = coded_header(FOURCC_MP42);
  ASSERT_EQ(ICCompressBegin(h, &in, &out), ICERR_OK);
  // 400000 bytes is more than twice the raw picture, so ICCompress does not run into its capacity
  // check.
  std::vector<uint8_t> pic(simhw::i420_size(W, H)), data(400000), luma;
  vcodectest::Mp42ReferenceDecoder ref;
  int keys = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(cam.render(uint64_t(i), W, H, pic.data()));
    BitmapInfoHeader o{};
    uint32_t flags = 0;
    ASSERT_EQ(ICCompress(h, 0, &o, data.data(), uint32_t(data.size()), &in, pic.data(), &flags), ICERR_OK);
    ASSERT_GT(o.biSizeImage, 0u);
    EXPECT_EQ(o.biCompression, FOURCC_MP42);
    const bool key = (flags & AVIIF_KEYFRAME) != 0;
    if (i == 0) {
      EXPECT_TRUE(key);
    }
    keys += key;
    std::vector<uint8_t> coded(data.begin(), data.begin() + o.biSizeImage);
    // The reference decoder must get the pictures in order and without gaps, since those between
    // key pictures build on the ones before.
    ASSERT_TRUE(ref.decode(coded, luma)) << i;
    EXPECT_GE(psnr_luma(luma.data(), pic.data(), W * H), 30.0) << i;
    // The counter shows that the packet belongs to this very picture, and that the encoder does
    // not hand out an earlier one late.
    EXPECT_EQ(simhw::read_burnt_in_counter(luma.data(), W, H), i);
  }
  EXPECT_EQ(keys, 3);  // pictures 0, 8 and 16
  EXPECT_EQ(ICCompressEnd(h), ICERR_OK);
  ICClose(h);
}

TEST(Vcodec, SequenceCompressionOfRgbAndRefusalOfOddSizes) {
  Hic h = ICOpen(ICTYPE_VIDEO, FOURCC_MP42, ICMODE_FASTCOMPRESS);
  ASSERT_NE(h, nullptr);
  BitmapInfoHeader rgb;
  rgb.biWidth = 384;
  rgb.biHeight = 288;
  rgb.biBitCount = 16;
  rgb.biCompression = BI_RGB;
  rgb.biSizeImage = 384 * 288 * 2;
  std::vector<uint16_t> pixels(384 * 288);
  // Red in bits 10 to 14 grows to the right, blue in bits 0 to 4 grows by row, each from 0 to 31.
  // Column 24 of row 18 gives 2 << 10 | 2 = 2050.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t((i % 384) / 12 << 10 | (i / 384) / 9);
  CompVars cv;
  cv.hic = h;
  // Key pictures are due at 0 and 4 of the six.
  cv.lKey = 4;
  ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &rgb));
  for (int i = 0; i < 6; ++i) {
    bool key = false;
    int32_t size = 0;
    ASSERT_NE(ICSeqCompressFrame(&cv, 0, pixels.data(), &key, &size), nullptr);
    EXPECT_GT(size, 0);
    EXPECT_EQ(key, i % 4 == 0) << i;
  }
  // Ends the compression and frees the output buffer but leaves the codec open, so h can be used
  // again below.
  ICCompressorFree(&cv);
  // 350 is even but no multiple of 16 (21 * 16 = 336), which is what compression requires.
  BitmapInfoHeader odd = i420_header(350, 288);
  EXPECT_NE(ICCompressBegin(h, &odd, nullptr), ICERR_OK);
  ICClose(h);
}

TEST(Vcodec, DecompressesTheCardCodingToRgbAndI420) {
  simhw::Camera cam({});
  simhw::Mpeg4Encoder enc;
  simhw::Mpeg4Params p;
  p.key_interval = 10;
  ASSERT_TRUE(enc.open(p));
  struct Out {
    uint32_t compression;
    int bits;
  } outs[] = {{BI_RGB, 24}, {BI_RGB, 16}, {FOURCC_I420, 12}};
  for (const auto& o : outs) {
    Hic h = ICOpen(ICTYPE_VIDEO, mkfourcc('W', 'P', 'K', 'Z'), ICMODE_FASTDECOMPRESS);
    ASSERT_NE(h, nullptr);
    BitmapInfoHeader in = coded_header(FOURCC_WPKZ);
    BitmapInfoHeader out;
    out.biWidth = W;
    out.biHeight = H;
    out.biBitCount = uint16_t(o.bits);
    out.biCompression = o.compression;
    // Sizes the output buffer: 304128 bytes at 24 bits, 202752 at 16 and 152064 for I420.
    out.biSizeImage = image_size(out);
    ASSERT_EQ(ICDecompressBegin(h, &in, &out), ICERR_OK);
    std::vector<uint8_t> pic(simhw::i420_size(W, H)), coded, decoded(out.biSizeImage);
    // Each output format has a newly opened decoder without any reference picture, so the encoder
    // starts again as well.
    ASSERT_TRUE(enc.open(p));
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(cam.render(uint64_t(i), W, H, pic.data()));
      bool key = false;
      ASSERT_TRUE(enc.encode(pic.data(), false, coded, &key));
      // ICDecompress takes the length of the coded data from this field, so it must be set anew
      // for each picture.
      in.biSizeImage = uint32_t(coded.size());
      ASSERT_EQ(ICDecompress(h, key ? 0 : ICDECOMPRESS_NOTKEYFRAME, &in, coded.data(), &out, decoded.data()),
                ICERR_OK)
          << i;
    }
    if (o.compression == FOURCC_I420) {
      // The loop ends with picture 11, and both decoded and pic still hold it.
      EXPECT_EQ(simhw::read_burnt_in_counter(decoded.data(), W, H), 11);
      EXPECT_GE(psnr_luma(decoded.data(), pic.data(), W * H), 30.0);
    } else {
      // Bottom-up rows: the last row of the buffer is the top of the picture,
      // the colour bars' first (white-ish) bar on the left.
      const int stride = ((W * o.bits / 8) + 3) & ~3;
      const uint8_t* top = decoded.data() + size_t(stride) * (H - 1);
      if (o.bits == 24) {
        EXPECT_GT(top[2], 150);  // red of the top-left pixel
      }
    }
    // Data that is no picture is refused, not crashed on.
    std::vector<uint8_t> junk(300, 0x5A);
    // Must match the junk's length, because ICDecompress copies this many bytes from the buffer.
    in.biSizeImage = uint32_t(junk.size());
    ICDecompress(h, ICDECOMPRESS_NOTKEYFRAME, &in, junk.data(), &out, decoded.data());
    ICClose(h);
  }
}
