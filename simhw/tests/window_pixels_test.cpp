// A GUI window's pixels on the simulated screen: written into the primary
// surface, and the overlay shown back where they hold the destination key.
#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"
#include "simhw/surfaces.h"

namespace {

simhw::RgbImage window(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  simhw::RgbImage img;
  img.width = w;
  img.height = h;
  for (int i = 0; i < w * h; ++i) img.rgb.insert(img.rgb.end(), {r, g, b});
  return img;
}

std::vector<int> px(const simhw::RgbImage& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2]};
}

TEST(WindowPixels, KeyShowsTheOverlayAndOtherPixelsReachThePrimary) {
  vqltest::TempRoot root;
  simhw::set_display_config(simhw::DisplayConfig{});
  // Without a primary in the process the window's pixels come back as drawn.
  simhw::RgbImage w = window(4, 3, 255, 0, 255);
  EXPECT_EQ(simhw::show_window_pixels(10, 10, w).rgb, w.rgb);

  auto dd = simhw::DirectDraw::create();
  auto primary = dd->create_primary();
  auto overlay = dd->create_overlay(1024, 768, simhw::PixelFormat::Rgb565, 0);
  ASSERT_TRUE(primary && overlay);
  primary->fill(simhw::Rect{0, 0, 1024, 768}, simhw::rgb(0, 0, 0));
  overlay->fill(simhw::Rect{0, 0, 1024, 768}, simhw::rgb(0, 0, 255));
  const uint32_t key = primary->color_to_pixel(simhw::rgb(255, 0, 255));
  ASSERT_EQ(dd->show_overlay(overlay, simhw::Rect{0, 0, 1024, 768}, simhw::Rect{0, 0, 1024, 768},
                             simhw::ColorKey{key, key}),
            simhw::DDResult::Ok);
  // A key-coloured window with one white pixel, hanging over the right edge.
  w = window(8, 4, 255, 0, 255);
  w.rgb[0] = w.rgb[1] = w.rgb[2] = 255;
  const simhw::RgbImage shown = simhw::show_window_pixels(1020, 100, w);
  EXPECT_EQ(px(shown, 0, 0), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(px(shown, 1, 0), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(px(shown, 3, 3), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(px(shown, 6, 0), (std::vector<int>{255, 0, 255}));  // off the screen: as drawn
  // The screen as a whole shows the same.
  const simhw::RgbImage screen = simhw::composite_screen();
  EXPECT_EQ(px(screen, 1020, 100), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(px(screen, 1021, 100), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(px(screen, 1019, 100), (std::vector<int>{0, 0, 0}));
  simhw::clear_display_config();
}

}  // namespace
