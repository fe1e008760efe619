/*
 * Checks header creation and the zoom against exact copies, a floating-point reference and refused
 * arguments. Picture joins a header from the kit with pixels owned by the test, and the tests read
 * results back through it. Its pixel buffer is longer than the image, so writes just past the end
 * can be noticed.
 */
#include "outside/bilinearM6/bilinear_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

namespace {

IplImage* header(int w, int h) {
  return iplCreateImageHeader(3, 0, IPL_DEPTH_8U, "RGB", "BGR", IPL_DATA_ORDER_PIXEL, IPL_ORIGIN_BL, 4, w, h,
                              nullptr, nullptr, nullptr, nullptr);
}

// The header points into px, so px must not be resized while the picture is in use. The
// constructor reads the header at once and therefore needs a size the kit accepts.
struct Picture {
  IplImage* hdr;
  std::vector<uint8_t> px;
  Picture(int w, int h, uint8_t fill = 0) : hdr(header(w, h)) {
    px.assign(size_t(hdr->imageSize) + 16, fill);
    hdr->imageData = reinterpret_cast<char*>(px.data());
  }
  ~Picture() {
    hdr->imageData = nullptr;
    iplDeallocate(hdr, IPL_IMAGE_HEADER);
  }
  uint8_t at(int x, int y, int c) const { return px[size_t(y) * size_t(hdr->widthStep) + size_t(x) * 3 + size_t(c)]; }
};

TEST(BilinearKit, HeadersRefuseWhatTheKitCannotHold) {
  // The last two cases fail on size alone: INT_MAX / 2 pixels make a single row too long, while a
  // row of 70000 pixels fits but 70000 such rows do not.
  struct Case {
    int w, h;
  } bad[] = {{0, 10}, {10, 0}, {-4, 10}, {10, -4}, {INT_MAX / 2, 2}, {70000, 70000}};
  for (const Case& c : bad) EXPECT_EQ(header(c.w, c.h), nullptr) << c.w << "x" << c.h;
  EXPECT_EQ(iplCreateImageHeader(4, 1, IPL_DEPTH_8U, "RGB", "BGR", 0, 1, 4, 8, 8, nullptr, nullptr, nullptr,
                                 nullptr),
            nullptr);
  IplImage* ok = header(175, 3);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->widthStep, 528);
  EXPECT_EQ(ok->imageSize, 528 * 3);
  EXPECT_EQ(ok->imageData, nullptr);
  iplDeallocate(ok, IPL_IMAGE_HEADER);
}

TEST(BilinearKit, SameSizeIsAnExactCopy) {
  std::mt19937 rng(3);
  Picture src(37, 11), dst(37, 11, 0xEE);
  for (auto& b : src.px) b = uint8_t(rng());
  iplZoom(src.hdr, dst.hdr, 37, 37, 11, 11, IPL_INTER_LINEAR);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.at(x, y, c), src.at(x, y, c)) << x << "," << y;
  // The last byte lies in the 16 spare ones behind the image and must keep its fill.
  EXPECT_EQ(dst.px.back(), 0xEE);
}

// Against bilinear interpolation computed in floating point: the fixed-point
// steps stay within one level.
TEST(BilinearKit, EnlargementFollowsBilinearInterpolation) {
  std::mt19937 rng(5);
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{4, 3, 8, 6}, {7, 5, 23, 9}, {176, 144, 352, 288}, {10, 10, 11, 37}};
  for (const Case& c : cases) {
    Picture src(c.sw, c.sh), dst(c.dw, c.dh);
    for (auto& b : src.px) b = uint8_t(rng());
    iplZoom(src.hdr, dst.hdr, c.dw, c.sw, c.dh, c.sh, IPL_INTER_LINEAR);
    int worst = 0;
    for (int y = 0; y < c.dh; ++y) {
      // The same centre mapping and clamping as in the kit, worked out in double.
      const double fy = std::clamp((y + 0.5) * c.sh / c.dh - 0.5, 0.0, double(c.sh - 1));
      const int y0 = int(fy), y1 = std::min(y0 + 1, c.sh - 1);
      for (int x = 0; x < c.dw; ++x) {
        const double fx = std::clamp((x + 0.5) * c.sw / c.dw - 0.5, 0.0, double(c.sw - 1));
        const int x0 = int(fx), x1 = std::min(x0 + 1, c.sw - 1);
        for (int k = 0; k < 3; ++k) {
          const double top = src.at(x0, y0, k) * (1 - (fx - x0)) + src.at(x1, y0, k) * (fx - x0);
          const double bot = src.at(x0, y1, k) * (1 - (fx - x0)) + src.at(x1, y1, k) * (fx - x0);
          const double want = top * (1 - (fy - y0)) + bot * (fy - y0);
          // Adding 0.49 before rounding makes the limit strict: a difference of 1.00 still counts
          // as 1, but 1.01 or more counts as 2 and fails.
          worst = std::max(worst, int(std::lround(std::abs(want - dst.at(x, y, k)) + 0.49)));
        }
      }
    }
    EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(BilinearKit, UnusableArgumentsLeaveTheDestinationAlone) {
  Picture src(4, 4, 9), dst(8, 8, 0xEE);
  // A zero divisor, a missing source and a source without pixels must each return before anything
  // is written; the loop at the end checks the padding and spare bytes too.
  iplZoom(src.hdr, dst.hdr, 8, 0, 8, 4, IPL_INTER_LINEAR);
  iplZoom(nullptr, dst.hdr, 8, 4, 8, 4, IPL_INTER_LINEAR);
  IplImage* bare = header(4, 4);
  iplZoom(bare, dst.hdr, 8, 4, 8, 4, IPL_INTER_LINEAR);  // no pixels
  iplDeallocate(bare, IPL_IMAGE_HEADER);
  for (uint8_t b : dst.px) ASSERT_EQ(b, 0xEE);
}

}  // namespace
