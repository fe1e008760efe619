/*
 * Checks Zoom, which enlarges 16-bit pictures into 24-bit ones in memory, and SaveZoom, which does
 * so from one BMP file to another. picture16 builds padded source pixels and bmp16 puts a header
 * before them, so the same pixels can go to either function, and Zoom's own result is what the
 * file test expects. Failures are told apart by message text gathered in boxes_, which must be
 * cleared before the next calls to be counted.
 */
#include "mediaconv/zoom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/testing/temp_root.h"

namespace {

struct Box {
  std::string text, caption;
};

class ZoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::set_message_box_answerer([this](std::string_view t, std::string_view c, unsigned) {
      boxes_.push_back(Box{std::string(t), std::string(c)});
      return plat::IDOK;
    });
  }
  // Drops the answerer while boxes_, which it writes to, still exists.
  void TearDown() override { plat::set_message_box_answerer({}); }
  std::vector<Box> boxes_;
  vqltest::TempRoot root_;
};

// Rows are padded to a multiple of 4: 21 pixels of 16 bits take 42 bytes and so 44.
size_t row16(int w) { return size_t(zoomlib::row_bytes(w, 16)); }
size_t row24(int w) { return size_t(zoomlib::row_bytes(w, 24)); }

// A 16-bit picture, rows padded, with the value of each pixel from f.
std::vector<uint8_t> picture16(int w, int h, const std::function<uint16_t(int, int)>& f) {
  std::vector<uint8_t> px(row16(w) * size_t(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t p = f(x, y);
      px[size_t(y) * row16(w) + 2 * size_t(x)] = uint8_t(p);
      px[size_t(y) * row16(w) + 2 * size_t(x) + 1] = uint8_t(p >> 8);
    }
  return px;
}

void wr16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::string bmp16(int w, int h, const std::vector<uint8_t>& px, uint16_t bits = 16) {
  // 14 bytes of file header and 40 of info header. Fields not set below stay 0, among them the
  // compression at 30, where 0 means uncompressed pixels.
  std::string s(54, '\0');
  auto* b = reinterpret_cast<uint8_t*>(s.data());
  b[0] = 'B';
  b[1] = 'M';
  wr32(b + 2, uint32_t(54 + px.size()));
  wr32(b + 10, 54);
  wr32(b + 14, 40);
  wr32(b + 18, uint32_t(w));
  wr32(b + 22, uint32_t(h));
  wr16(b + 26, 1);
  wr16(b + 28, bits);
  wr32(b + 34, uint32_t(px.size()));
  wr32(b + 38, 2835);  // pixels per metre: kept in the copy
  wr32(b + 42, 2835);
  s.append(reinterpret_cast<const char*>(px.data()), px.size());
  return s;
}

TEST_F(ZoomTest, SameSizeCopiesTheWidenedPixels) {
  // Width 175: 16-bit rows of 352 bytes, 24-bit rows of 528.
  const int w = 175, h = 3;
  ASSERT_EQ(row16(w), 352u);
  ASSERT_EQ(row24(w), 528u);
  std::mt19937 rng(1);
  // Two pixels are fixed for the white and black checks below: 0x7FFF has all fifteen colour bits
  // set, 0x8000 just the top bit, which carries no colour. Five bits move up by three, so 31
  // becomes 248, or 0xF8.
  auto src = picture16(w, h, [&](int x, int y) { return x == 0 && y == 0 ? 0x7FFF : x == 1 && y == 0 ? 0x8000 : uint16_t(rng()); });
  std::vector<uint8_t> work(row24(w) * h + 8, 0xEE), dst(row24(w) * h + 8, 0xEE);
  Zoom(src.data(), work.data(), w, h, dst.data(), w, h);
  EXPECT_TRUE(boxes_.empty());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = src.data() + size_t(y) * row16(w) + 2 * size_t(x);
      uint8_t want[3];
      zoomlib::widen_pixel(uint16_t(s[0] | s[1] << 8), want);
      ASSERT_EQ(std::memcmp(dst.data() + size_t(y) * row24(w) + 3 * size_t(x), want, 3), 0) << x << "," << y;
    }
  const uint8_t white[3] = {0xF8, 0xF8, 0xF8}, black[3] = {0, 0, 0};
  EXPECT_EQ(std::memcmp(dst.data(), white, 3), 0);
  EXPECT_EQ(std::memcmp(dst.data() + 3, black, 3), 0);
  // The 8 bytes after the last row of either buffer catch a write beyond the picture.
  for (size_t i = row24(w) * h; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE);
  for (size_t i = row24(w) * h; i < work.size(); ++i) ASSERT_EQ(work[i], 0xEE);
}

TEST_F(ZoomTest, EnlargementKeepsFlatAreasAndCorners) {
  const int sw = 16, sh = 8, dw = 41, dh = 30;
  // 0x001F fills the low five bits and 0x7C00 bits 10 to 14, which come out as bytes 0 and 2 of a
  // 24-bit pixel.
  auto src = picture16(sw, sh, [](int x, int) { return uint16_t(x < 8 ? 0x001F : 0x7C00); });  // blue | red
  std::vector<uint8_t> work(row24(sw) * sh), dst(row24(dw) * dh, 0xEE);
  Zoom(src.data(), work.data(), sw, sh, dst.data(), dw, dh);
  EXPECT_TRUE(boxes_.empty());
  for (int y = 0; y < dh; ++y) {
    const uint8_t* row = dst.data() + size_t(y) * row24(dw);
    // The first column must stay pure blue and the last pure red, so nothing may be blended in at
    // the edges.
    EXPECT_EQ(row[0], 0xF8);
    EXPECT_EQ(row[2], 0);
    EXPECT_EQ(row[3 * (dw - 1)], 0);
    EXPECT_EQ(row[3 * (dw - 1) + 2], 0xF8);
    for (int x = 1; x < dw; ++x)  // blue falls and red rises from left to right
      ASSERT_LE(row[3 * x], row[3 * (x - 1)]);
  }
}

TEST_F(ZoomTest, ASmallerDestinationIsRefusedAndLeftAlone) {
  auto src = picture16(8, 8, [](int, int) { return uint16_t(0x1234); });
  std::vector<uint8_t> work(row24(8) * 8, 0xEE), dst(row24(8) * 8, 0xEE);
  struct Case {
    int dw, dh;
  } cases[] = {{7, 8}, {8, 7}, {0, 0}, {-8, 8}};
  // One smaller side is enough for a refusal; an equal size is accepted, as the same-size test
  // shows.
  for (const Case& c : cases) {
    boxes_.clear();
    Zoom(src.data(), work.data(), 8, 8, dst.data(), c.dw, c.dh);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "目标图像尺寸不可比源图像小!");
    EXPECT_EQ(boxes_[0].caption, "错误");
  }
  // Source sizes the kit cannot describe, and missing buffers.
  boxes_.clear();
  // A bad source size and a null source share one message, so the three calls are counted
  // together.
  Zoom(src.data(), work.data(), 0, 8, dst.data(), 8, 8);
  Zoom(src.data(), work.data(), 8, -1, dst.data(), 8, 8);
  Zoom(nullptr, work.data(), 8, 8, dst.data(), 8, 8);
  ASSERT_EQ(boxes_.size(), 3u);
  for (const Box& b : boxes_) EXPECT_EQ(b.text, "iplCreateImageHeader SrcImage error!");
  boxes_.clear();
  Zoom(src.data(), work.data(), 8, 8, nullptr, 8, 8);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "DstImage iplAllocateImage error!");
  EXPECT_EQ(boxes_[0].caption, "error");
  // This covers all the calls above, since dst was filled once at the start.
  for (uint8_t b : dst) ASSERT_EQ(b, 0xEE);
}

TEST_F(ZoomTest, SaveZoomWritesTheEnlargedBitmap) {
  const int sw = 21, sh = 5, dw = 50, dh = 13;
  std::mt19937 rng(9);
  auto px = picture16(sw, sh, [&](int, int) { return uint16_t(rng()); });
  ASSERT_TRUE(plat::replace_file_atomic("C:\\in.bmp", bmp16(sw, sh, px)));
  ASSERT_EQ(SaveZoom("C:\\in.bmp", "C:\\out.bmp", dw, dh), 1);
  EXPECT_TRUE(boxes_.empty());
  auto out = plat::read_file("C:\\out.bmp", 64u << 20);
  ASSERT_TRUE(out);
  const auto* b = reinterpret_cast<const uint8_t*>(out->data());
  // 50 pixels take 150 bytes, padded to 152, so the image is 152 * 13 = 1976 bytes and the file
  // 2030.
  const uint32_t image = uint32_t(row24(dw) * dh);
  ASSERT_EQ(out->size(), 54 + image);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(rd32(b + 2), 54 + image);
  EXPECT_EQ(rd32(b + 10), 54u);
  EXPECT_EQ(rd32(b + 18), uint32_t(dw));
  EXPECT_EQ(rd32(b + 22), uint32_t(dh));
  EXPECT_EQ(b[28], 24);
  EXPECT_EQ(rd32(b + 34), image);
  EXPECT_EQ(rd32(b + 38), 2835u);
  // want starts as zeros and the compare includes row padding, so the file's padding must equal
  // what Zoom leaves in a zeroed buffer.
  std::vector<uint8_t> work(row24(sw) * sh), want(image);
  Zoom(px.data(), work.data(), sw, sh, want.data(), dw, dh);
  EXPECT_EQ(std::memcmp(b + 54, want.data(), image), 0);
}

// Every malformed or unusable source gives FALSE, one message and no file.
TEST_F(ZoomTest, SaveZoomRefusesBadFilesWithAMessageAndNoOutput) {
  auto px = picture16(8, 4, [](int x, int y) { return uint16_t(x * 100 + y); });
  const std::string good = bmp16(8, 4, px);
  // Writes the value low byte first. The bit count at 28 is a 2-byte field, so its case passes 2;
  // four bytes would also overwrite the compression at 30.
  auto patched = [&](size_t at, uint32_t v, size_t bytes = 4) {
    std::string s = good;
    for (size_t i = 0; i < bytes; ++i) s[at + i] = char(v >> (8 * i));
    return s;
  };
  const std::string not16 = "该位图不是16位增强色图";
  // In the case with both sides huge, 65536 by 65536 gives rows of 131072 bytes and 2^33 bytes in
  // all, which wraps to 0 in 32 bits, so a product of that width would seem to fit the file. The
  // short-pixels case lacks the last of 64 pixel bytes. The destination cases use the good file,
  // so that the header is not what fails.
  struct Case {
    const char* name;
    std::string file;
    int dw, dh;
    std::string text;
  } cases[] = {
      {"24-bit", patched(28, 24, 2), 16, 8, not16},
      {"short header", good.substr(0, 40), 16, 8, not16},
      {"empty", "", 16, 8, not16},
      {"width 0", patched(18, 0), 16, 8, not16},
      {"height 0", patched(22, 0), 16, 8, not16},
      {"negative width", patched(18, uint32_t(-8)), 16, 8, not16},
      {"top-down", patched(22, uint32_t(-4)), 16, 8, not16},
      {"huge width", patched(18, 0x7FFFFFFF), 16, 8, not16},
      {"huge both", patched(18, 0x10000) .replace(22, 4, std::string("\0\0\1\0", 4)), 16, 8, not16},
      {"short pixels", good.substr(0, good.size() - 1), 16, 8, not16},
      {"colour masks", patched(30, 3), 16, 8, not16},
      {"narrower", good, 7, 8, "目标图像尺寸不可比源图像小!"},
      {"negative size", good, -16, 8, "目标图像尺寸不可比源图像小!"},
      {"destination too large", good, 0x7FFFFFFF, 8, "iplCreateImageHeader DstImage error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    ASSERT_TRUE(plat::replace_file_atomic("C:\\bad.bmp", c.file));
    EXPECT_EQ(SaveZoom("C:\\bad.bmp", "C:\\out.bmp", c.dw, c.dh), 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, c.text);
    // No case may leave an output behind, so one path serves the whole loop without being deleted
    // in between.
    EXPECT_FALSE(plat::file_exists("C:\\out.bmp"));
  }
  boxes_.clear();
  EXPECT_EQ(SaveZoom("C:\\missing.bmp", "C:\\out.bmp", 16, 8), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "File not found!");
  EXPECT_EQ(boxes_[0].caption, "error");

  boxes_.clear();
  ASSERT_TRUE(plat::replace_file_atomic("C:\\in.bmp", good));
  // The source is good here, so the failure comes from creating the output.
  EXPECT_EQ(SaveZoom("C:\\in.bmp", "C:\\No Such Folder\\out.bmp", 16, 8), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "File can not create!");
  EXPECT_EQ(boxes_[0].caption, "error");
}

}  // namespace
