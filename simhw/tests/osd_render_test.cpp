// On-screen text: ASCII and GB2312 characters drawn with the Unifont glyphs,
// widths, boxes for what has no glyph, clipping at the picture's edges.
#include "simhw/osd_render.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "simhw/camera.h"

namespace {

constexpr int kW = 352, kH = 288;
constexpr std::uint8_t kBackground = 100;

std::vector<std::uint8_t> grey_picture(int w = kW, int h = kH) {
  std::vector<std::uint8_t> pic(simhw::i420_size(w, h), 90);  // tinted chroma
  std::fill(pic.begin(), pic.begin() + static_cast<std::ptrdiff_t>(w) * h, kBackground);
  return pic;
}

// The font file's own rows for a code point, read here independently of the
// renderer: 16 strings of '#' and '.'.
std::vector<std::string> font_rows(const std::string& code) {
  std::ifstream in(simhw::unifont_path());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(code + ":", 0) != 0) continue;
    const std::string hex = line.substr(code.size() + 1);
    const int per_row = static_cast<int>(hex.size()) / 16;
    std::vector<std::string> rows;
    for (int r = 0; r < 16; ++r) {
      const unsigned v = std::stoul(hex.substr(r * per_row, per_row), nullptr, 16);
      std::string s;
      for (int b = per_row * 4 - 1; b >= 0; --b) s += (v >> b) & 1 ? '#' : '.';
      rows.push_back(s);
    }
    return rows;
  }
  return {};
}

// Checks that the glyph of `code` sits at (x, y): text luma exactly where the
// font has a pixel, never where it has none.
void expect_glyph_at(const std::vector<std::uint8_t>& pic, int x, int y, const std::string& code, int scale = 1) {
  const auto rows = font_rows(code);
  ASSERT_EQ(rows.size(), 16u) << "no glyph " << code << " in " << simhw::unifont_path();
  int lit = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < static_cast<int>(rows[r].size()); ++c)
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) {
          const std::uint8_t v = pic[static_cast<std::size_t>(y + r * scale + dy) * kW + x + c * scale + dx];
          if (rows[r][c] == '#') {
            EXPECT_EQ(v, simhw::kOsdTextY) << code << " row " << r << " col " << c;
            ++lit;
          } else {
            EXPECT_NE(v, simhw::kOsdTextY) << code << " row " << r << " col " << c;
          }
        }
  EXPECT_GT(lit, 10);
}

// First in the file, so that the font is loaded by several threads at once.
TEST(OsdRender, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint8_t>> pics(4, grey_picture());
  const std::uint8_t text[] = {0xC9, 0xE3, 'A', 0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { simhw::draw_osd_text(pics[t].data(), kW, kH, 8, 8, text, sizeof text); });
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(pics[t], pics[0]);
  expect_glyph_at(pics[0], 8, 8, "6444");
}

TEST(OsdRender, AsciiDrawsUnifontGlyphsEightPixelsApart) {
  auto pic = grey_picture();
  const std::uint8_t text[] = {'A', '1', 0, 'Z'};
  EXPECT_EQ(simhw::draw_osd_text(pic.data(), kW, kH, 10, 20, text, sizeof text), 16);
  expect_glyph_at(pic, 10, 20, "0041");
  expect_glyph_at(pic, 18, 20, "0031");
  // Nothing after the terminator; the shadow lies right and below the ink.
  for (int y = 20; y < 36; ++y)
    for (int x = 27; x < 40; ++x) EXPECT_EQ(pic[y * kW + x], kBackground);
  EXPECT_EQ(pic[(20 + 7) * kW + 10 + 1 + 2], simhw::kOsdShadowY);  // under 'A' row 6 col 2 ink
  // Chroma under the text is neutral.
  EXPECT_EQ(pic[kW * kH + (25 / 2) * (kW / 2) + 12 / 2], 128);
}

TEST(OsdRender, Gb2312PairDrawsOneSixteenWideCharacter) {
  // "摄" in code page 936 is C9 E3, U+6444.
  EXPECT_EQ(simhw::cp936_pair_to_unicode(0xC9, 0xE3), 0x6444u);
  auto pic = grey_picture();
  const std::uint8_t text[] = {'X', 0xC9, 0xE3, 'Y', 0};
  EXPECT_EQ(simhw::draw_osd_text(pic.data(), kW, kH, 40, 100, text, sizeof text), 32);
  expect_glyph_at(pic, 40, 100, "0058");
  expect_glyph_at(pic, 48, 100, "6444");
  expect_glyph_at(pic, 64, 100, "0059");

  auto pic2 = grey_picture();
  simhw::draw_osd_text_utf8(pic2.data(), kW, kH, 48, 100, "摄");
  expect_glyph_at(pic2, 48, 100, "6444");
}

TEST(OsdRender, WidthCountsBytesUpToTheTerminatorOrTheEnd) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    int width;
  };
  const Case cases[] = {
      {{'1', '5', '/', '0', '1', '/', '0', '4', ' ', '0', '7', ':', '1', '4', ':', '2', '9', 0}, 136},
      {{0}, 0},
      {{0xC9, 0xE3, 0xC9, 0xE3}, 32},
      {std::vector<std::uint8_t>(40, 'a'), 320},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simhw::osd_text_width(c.bytes.data(), c.bytes.size()), c.width);
    auto pic = grey_picture();
    EXPECT_EQ(simhw::draw_osd_text(pic.data(), kW, kH, 0, 0, c.bytes.data(), c.bytes.size()), c.width);
  }
}

TEST(OsdRender, CharactersWithoutGlyphAreBoxes) {
  // 0x81 0x7F is no code page 936 character: a 16-wide box; a lead byte cut
  // off at the end of the 40 bytes: an 8-wide box.
  auto pic = grey_picture();
  const std::uint8_t bad[] = {0x81, 0x7F, 0xC9};
  EXPECT_EQ(simhw::cp936_pair_to_unicode(0x81, 0x7F), 0u);
  EXPECT_EQ(simhw::draw_osd_text(pic.data(), kW, kH, 100, 50, bad, sizeof bad), 24);
  auto at = [&](int x, int y) { return pic[static_cast<std::size_t>(50 + y) * kW + 100 + x]; };
  for (int x = 1; x <= 14; ++x) {
    EXPECT_EQ(at(x, 2), simhw::kOsdTextY) << x;
    EXPECT_EQ(at(x, 13), simhw::kOsdTextY) << x;
  }
  for (int y = 2; y <= 13; ++y) {
    EXPECT_EQ(at(1, y), simhw::kOsdTextY);
    EXPECT_EQ(at(14, y), simhw::kOsdTextY);
    EXPECT_EQ(at(16 + 1, y), simhw::kOsdTextY);
    EXPECT_EQ(at(16 + 6, y), simhw::kOsdTextY);
  }
  EXPECT_NE(at(7, 7), simhw::kOsdTextY);
}

TEST(OsdRender, ClipsAtEveryEdgeAndScales) {
  const std::uint8_t text[] = {0xC9, 0xE3, 'W', 'W', 'W', 0};
  for (auto [x, y] : {std::pair{-20, -10}, std::pair{kW - 12, kH - 6}, std::pair{kW + 5, 0}, std::pair{0, kH},
                      std::pair{-100000, 100000}}) {
    auto pic = grey_picture();
    EXPECT_EQ(simhw::draw_osd_text(pic.data(), kW, kH, x, y, text, sizeof text, 2), 40);
    EXPECT_EQ(pic.size(), simhw::i420_size(kW, kH));
  }
  auto pic = grey_picture();
  simhw::draw_osd_text(pic.data(), kW, kH, 30, 40, text, sizeof text, 2);
  expect_glyph_at(pic, 30, 40, "6444", 2);
  expect_glyph_at(pic, 62, 40, "0057", 2);
}

}  // namespace
