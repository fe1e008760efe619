// The overlay over the simulated display: creation with the format
// fall-back order, the colour key, colour fills and their clipping, bitmap
// conversion, the primary's paint lock, and release and re-creation with the
// processors' addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_fixture.h"
#include "encboard/overlay.h"
#include "encboard/processor_record.h"
#include "encboard/settings.h"
#include "platform/ini.h"
#include "platform/testing/temp_root.h"
#include "simhw/surfaces.h"

namespace {

using namespace encboard;
using simhw::PixelFormat;

// Creates the overlay on a simulated display and checks the results in surface pixels, the
// composited screen, the settings file and the processors' records. Tests on the first fixture
// choose a display configuration or keep the default, call Initdixrect, then read back through the
// shared surface pointers. Those on the board fixture go through InitDSPs, FreeOverlay and
// RestoreOverlay instead. The configuration and the overlay are shared beyond a single test, so a
// configuration has to be set before creation and both are undone at teardown. Tests that expect a
// colour fill to reach the pixels call GetOverlayPhysAddr first.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override { set_overlay_device_for_tests(nullptr); }
  // googletest runs this even when a failed ASSERT has left the test body early, so an overlay
  // from that test does not stay for the next one.
  void TearDown() override {
    release_overlay();
    simhw::clear_display_config();
  }
  static void use_display(const simhw::DisplayConfig& cfg) { simhw::set_display_config(cfg); }

  // The 4 bytes of the pixel pair that holds pixel x of a row.
  static std::array<uint8_t, 4> pair_at(const simhw::Surface& s, int x, int y) {
    std::array<uint8_t, 4> out{};
    // The surface's pixel mutex is held for the copy, so the four bytes belong together.
    simhw::PixelGuard g(s.pixel_mutex());
    // Clearing the lowest bit of x gives the pair's first pixel, at two bytes a pixel: x 101
    // becomes 100, byte 200 of the row. Nothing is clipped here, so x and y must lie inside the
    // surface.
    std::memcpy(out.data(), s.pixels() + static_cast<size_t>(y) * s.pitch() + (x & ~1) * 2, 4);
    return out;
  }

  // Members are destroyed after TearDown, so this is still in place when release_overlay writes
  // its zeros to the settings file.
  vqltest::TempRoot root_;
};

// One display and the overlay expected on it: flip lists the formats offered with a flip chain,
// single those offered without one. format and back_buffers are compared only when ok is true.
struct FormatCase {
  const char* name;
  std::vector<PixelFormat> flip, single;
  bool ok;
  PixelFormat format;
  int back_buffers;
};

// The expected order is UYVY then YUY2 with a flip chain, then YUY2, RGB555 and RGB565 as single
// surfaces. The fourth case lists RGB565 first and still expects RGB555, so the order of the
// display's list must not decide.
TEST_F(OverlayTest, FormatsAreTriedInTheLibrarysOrder) {
  const std::vector<FormatCase> cases = {
      {"both YUV formats with a flip chain", {PixelFormat::Uyvy, PixelFormat::Yuy2}, {}, true,
       PixelFormat::Uyvy, 3},
      {"only YUY2: second try", {PixelFormat::Yuy2}, {}, true, PixelFormat::Yuy2, 3},
      {"no flip chain: YUY2 single", {}, {PixelFormat::Yuy2, PixelFormat::Rgb555}, true,
       PixelFormat::Yuy2, 0},
      {"no flip chain, RGB only: 555 before 565", {}, {PixelFormat::Rgb565, PixelFormat::Rgb555},
       true, PixelFormat::Rgb555, 0},
      {"only RGB565", {}, {PixelFormat::Rgb565}, true, PixelFormat::Rgb565, 0},
      {"no format at all", {}, {}, false, PixelFormat::Unknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simhw::DisplayConfig cfg;
    cfg.flip_formats = c.flip;
    cfg.single_formats = c.single;
    use_display(cfg);
    ASSERT_EQ(Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey), c.ok ? 1 : 0);
    EXPECT_EQ(overlay_exists(), c.ok);
    auto s = overlay_surface();
    if (c.ok) {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->format(), c.format);
      EXPECT_EQ(s->back_buffers(), c.back_buffers);
      EXPECT_EQ(s->width(), 1024);
      // 1024 pixels at two bytes each; the YUV and the RGB formats used here are all 16 bits a
      // pixel, so one pitch fits every successful case.
      EXPECT_EQ(s->pitch(), 2048);
    } else {
      EXPECT_FALSE(s);
      EXPECT_FALSE(primary_surface());  // nothing is left half made
    }
    // The display objects are recorded in the settings file (the low 32
    // bits of their addresses, one character per 4-bit digit, least
    // significant first) and recorded as "00000000" when released.
    auto recorded = [](const char* key) {
      // The default "none" keeps a key that was never written apart from one recorded as zeros.
      return plat::get_private_profile_string("DirectDraw", key, "none", "QWTM1300.ini");
    };
    if (c.ok) {
      EXPECT_EQ(recorded("g_lpddsOverlay"), nibble_text(handle_number(overlay_surface().get())));
      EXPECT_EQ(recorded("g_lpddsPrimary"), nibble_text(handle_number(primary_surface().get())));
      EXPECT_EQ(recorded("g_lpdd").size(), 8u);
      // The characters '0' to '?' are the sixteen codes 0x30 to 0x3F, so digits ten to fifteen
      // appear as ':' to '?' and not as letters. An address of 0x1234ABCD reads "=<;:4321".
      for (char ch : recorded("g_lpdd")) EXPECT_TRUE(ch >= '0' && ch <= '?') << recorded("g_lpdd");
    }
    // This also runs after the case where creation failed, and the three keys must read as zeros
    // there too.
    release_overlay();
    // s still refers to the surface in the successful cases, so a null here means the library gave
    // up its own pointer, not that the object is gone.
    EXPECT_FALSE(overlay_surface());
    EXPECT_EQ(recorded("g_lpdd"), "00000000");
    EXPECT_EQ(recorded("g_lpddsPrimary"), "00000000");
    EXPECT_EQ(recorded("g_lpddsOverlay"), "00000000");
  }
}

TEST_F(OverlayTest, DisplayFailuresAnswerZeroAndLeaveNothing) {
  simhw::DisplayConfig no_dd;
  no_dd.directdraw_fails = true;
  simhw::DisplayConfig no_overlay;
  no_overlay.overlay_supported = false;
  // The first display fails at DirectDraw itself, the second only refuses overlays; in both, the
  // primary must be gone as well and the address must be 0.
  for (const auto& cfg : {no_dd, no_overlay}) {
    use_display(cfg);
    EXPECT_EQ(Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey), 0);
    EXPECT_FALSE(overlay_exists());
    EXPECT_FALSE(primary_surface());
    EXPECT_EQ(GetOverlayPhysAddr(), 0u);
  }
}

TEST_F(OverlayTest, KeyColourIsThePrimarysPixelValueAndShowsTheOverlayThere) {
  ASSERT_EQ(Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey), 1);
  auto primary = primary_surface();
  ASSERT_TRUE(primary);
  // The 16-bit values below hold only for 5-6-5 pixels: full red is 31 << 11 = 0xF800, full blue
  // is 31, together 0xF81F.
  ASSERT_EQ(primary->format(), PixelFormat::Rgb565);
  // The key colour in the primary's format.
  EXPECT_EQ(primary->color_to_pixel(simhw::rgb(255, 0, 255)), 0xF81Fu);
  // The first pixel that the match borrowed is given back.
  EXPECT_EQ(primary->dc_get_pixel(0, 0), simhw::rgb(0, 0, 0));

  ASSERT_NE(GetOverlayPhysAddr(), 0u);
  fill_overlay_rgb(0, 0, 255);
  // A pane in the key colour shows the overlay (blue); elsewhere the primary.
  int32_t pitch = 0;
  // The call returns the primary's pixels and stores the row length in bytes. The lock lasts until
  // EndDDPaint, and a second call in between gets null.
  auto* px = static_cast<uint8_t*>(BeginDDPaint(nullptr, &pitch));
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(pitch, 2048);
  EXPECT_EQ(BeginDDPaint(nullptr, &pitch), nullptr);  // already locked
  // The pane covers x 100 to 299 and y 100 to 199, so the probe at (150, 150) lies inside it and
  // the one at (50, 50) outside. The pitch counts bytes, so the row offset is added before the
  // cast to 16-bit pixels.
  for (int y = 100; y < 200; ++y)
    for (int x = 100; x < 300; ++x)
      reinterpret_cast<uint16_t*>(px + y * pitch)[x] = 0xF81F;
  EXPECT_EQ(EndDDPaint(px), 1);
  simhw::RgbImage screen = simhw::composite_screen();
  ASSERT_EQ(screen.width, 1024);
  const uint8_t* in = screen.at(150, 150);
  // The limits are loose because the blue has been through the YUV conversion and does not come
  // back as exactly 0, 0, 255.
  EXPECT_LT(in[0], 40);
  EXPECT_GT(in[2], 200);
  const uint8_t* out = screen.at(50, 50);
  EXPECT_EQ(out[0] + out[1] + out[2], 0);

  // Another key: the same pane no longer shows the overlay.
  EXPECT_EQ(SetOverlayColorKey(0x00FF00), 1);
  // The pane keeps its magenta pixels, which no longer match the green key. The screen has to be
  // composited again, as the earlier image is a snapshot.
  screen = simhw::composite_screen();
  EXPECT_GT(screen.at(150, 150)[0], 200);  // the magenta of the primary
}

TEST_F(OverlayTest, WithoutDestinationKeysTheOverlayCoversTheScreen) {
  simhw::DisplayConfig cfg;
  cfg.dest_color_key = false;
  use_display(cfg);
  ASSERT_EQ(Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey), 1);
  ASSERT_NE(GetOverlayPhysAddr(), 0u);
  fill_overlay_rgb(0, 0, 255);
  simhw::RgbImage screen = simhw::composite_screen();
  ASSERT_EQ(screen.width, 1024);
  // Nothing was painted in the key colour, yet both opposite corners and the centre must show the
  // overlay's blue.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{512, 384}, std::pair{1023, 767}})
    EXPECT_GT(screen.at(x, y)[2], 200) << x << "," << y;
}

TEST_F(OverlayTest, AddressTranslatesToTheOverlaysPixels) {
  ASSERT_EQ(Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey), 1);
  uint32_t phys = GetOverlayPhysAddr();
  ASSERT_NE(phys, 0u);
  EXPECT_EQ(GetOverlayPhysAddr(), phys);  // the lock is kept, the address stays
  // The offset is in bytes: 2048 * 10 + 20 is row 10, pixel 10. The resolved pointer must match
  // the surface's own memory at that offset.
  auto view = simhw::resolve(phys, 2048 * 10 + 20);
  ASSERT_TRUE(view);
  EXPECT_EQ(view.ptr, overlay_surface()->pixels() + 2048 * 10 + 20);
  release_overlay();
  // Once the overlay is released, even offset 0 of the old address must resolve to nothing.
  EXPECT_FALSE(simhw::resolve(phys, 0));
}

TEST_F(OverlayTest, ColourConversionOfTheLibrary) {
  struct Case {
    int r, g, b;
    // Both lumas are equal because the two pixels of the pair share one colour. Luma uses the full
    // byte, 0 for black and 255 for white, and 128 is neutral chroma.
    YuvPair want;
  } cases[] = {
      {0, 0, 255, {35, 237, 35, 110}},
      {0, 0, 0, {0, 128, 0, 128}},
      {255, 0, 0, {73, 92, 73, 219}},
      {255, 255, 255, {255, 128, 255, 128}},  // kept within a byte, not wrapped
  };
  for (const auto& c : cases) {
    YuvPair p = rgb_to_yuv_pair(c.r, c.g, c.b);
    EXPECT_EQ((std::array<int, 4>{p.y0, p.u, p.y1, p.v}),
              (std::array<int, 4>{c.want.y0, c.want.u, c.want.y1, c.want.v}))
        << c.r << "," << c.g << "," << c.b;
  }
}

TEST_F(OverlayTest, FillsOfYuvSurfacesAreOrderedByFormatAndClipped) {
  for (PixelFormat f : {PixelFormat::Yuy2, PixelFormat::Uyvy}) {
    SCOPED_TRACE(simhw::format_name(f));
    simhw::DisplayConfig cfg;
    cfg.flip_formats = {f};
    use_display(cfg);
    ASSERT_EQ(Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey), 1);
    ASSERT_NE(GetOverlayPhysAddr(), 0u);
    auto s = overlay_surface();
    ASSERT_TRUE(s);
    // YUY2 stores Y U Y V and UYVY stores U Y V Y, so the same colour has its bytes swapped within
    // each 16-bit half.
    const std::array<uint8_t, 4> black =
        f == PixelFormat::Yuy2 ? std::array<uint8_t, 4>{0, 128, 0, 128}
                               : std::array<uint8_t, 4>{128, 0, 128, 0};
    const std::array<uint8_t, 4> blue = f == PixelFormat::Yuy2
                                            ? std::array<uint8_t, 4>{35, 237, 35, 110}
                                            : std::array<uint8_t, 4>{237, 35, 110, 35};
    // The whole surface is made black first, so each later check can tell filled pairs from
    // untouched ones; 1022, 767 is the very last pair.
    EXPECT_EQ(SetSurfaceColor(s.get(), 0, 0, 0), 1);
    EXPECT_EQ(pair_at(*s, 1022, 767), black);

    // An odd x starts at the next pixel pair: x 101 fills from 102.
    EXPECT_EQ(ResetSurfaceColor(s.get(), 101, 10, 20, 2, 0, 0, 255), 1);
    // Twenty pixels from 102 end at 121, so the pairs at 100 and 122 stay black; a height of 2
    // fills rows 10 and 11 only.
    EXPECT_EQ(pair_at(*s, 100, 10), black);
    for (int x = 102; x < 122; x += 2) EXPECT_EQ(pair_at(*s, x, 10), blue) << x;
    EXPECT_EQ(pair_at(*s, 122, 10), black);
    EXPECT_EQ(pair_at(*s, 102, 11), blue);
    EXPECT_EQ(pair_at(*s, 102, 12), black);
    EXPECT_EQ(pair_at(*s, 102, 9), black);

    // Rectangles beyond any edge are clipped to the surface.
    EXPECT_EQ(ResetSurfaceColor(s.get(), 1000, 760, 300, 300, 0, 0, 255), 1);
    EXPECT_EQ(pair_at(*s, 1022, 767), blue);
    EXPECT_EQ(pair_at(*s, 998, 767), black);
    // Ten rows from -5 leave rows 0 to 4 visible, so row 5 stays black. Across, the checks only
    // place the right edge between the pair at 6 and the pair at 10.
    EXPECT_EQ(ResetSurfaceColor(s.get(), -11, -5, 20, 10, 0, 0, 255), 1);
    EXPECT_EQ(pair_at(*s, 0, 0), blue);
    EXPECT_EQ(pair_at(*s, 6, 4), blue);
    EXPECT_EQ(pair_at(*s, 10, 4), black);
    EXPECT_EQ(pair_at(*s, 0, 5), black);
    // A rectangle wholly outside, or with a negative width, has nothing to fill but still answers
    // 1; 0 is kept for a pointer that is not a usable surface.
    EXPECT_EQ(ResetSurfaceColor(s.get(), 5000, 5000, 10, 10, 0, 0, 255), 1);
    EXPECT_EQ(ResetSurfaceColor(s.get(), 0, 0, -4, 10, 0, 0, 255), 1);

    // The library's own fills go through the same path.
    fill_overlay_rect_rgb(200, 300, 4, 1, 0, 0, 255);
    EXPECT_EQ(pair_at(*s, 200, 300), blue);
    EXPECT_EQ(pair_at(*s, 204, 300), black);
    // The next format needs a new overlay made under its own display configuration.
    release_overlay();
  }
}

TEST_F(OverlayTest, RgbSurfacesAndForeignOrReleasedSurfacesAreLeftAlone) {
  simhw::DisplayConfig cfg;
  cfg.flip_formats = {};
  cfg.single_formats = {PixelFormat::Rgb555};
  use_display(cfg);
  ASSERT_EQ(Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey), 1);
  ASSERT_NE(GetOverlayPhysAddr(), 0u);
  auto s = overlay_surface();
  ASSERT_EQ(s->format(), PixelFormat::Rgb555);
  // A copy of every byte, to show that fills answering 1 on an RGB surface change nothing.
  std::vector<uint8_t> before(s->pixels(), s->pixels() + s->size_bytes());
  EXPECT_EQ(SetSurfaceColor(s.get(), 0, 0, 255), 1);
  EXPECT_EQ(ResetSurfaceColor(s.get(), 0, 0, 100, 100, 0, 0, 255), 1);
  fill_overlay_rgb(0, 0, 255);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), s->pixels()));

  int foreign = 0;
  EXPECT_EQ(SetSurfaceColor(nullptr, 0, 0, 255), 0);
  EXPECT_EQ(SetSurfaceColor(&foreign, 0, 0, 255), 0);
  EXPECT_EQ(ResetSurfaceColor(&foreign, 0, 0, 2, 2, 0, 0, 255), 0);
  EXPECT_EQ(CopyBitmapToYUVSurface(&foreign, &foreign), 0);

  // A released overlay is not filled; its old pointer is not a surface.
  simhw::Surface* old = s.get();
  // s keeps the surface object alive past the release, so its bytes can still be compared. The old
  // pointer must be refused although its memory still exists.
  release_overlay();
  fill_overlay_rgb(0, 0, 255);
  fill_overlay_rect_rgb(0, 0, 10, 10, 0, 0, 255);
  EXPECT_EQ(SetSurfaceColor(old, 0, 0, 255), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), s->pixels()));
  EXPECT_EQ(BeginDDPaint(nullptr, nullptr), nullptr);
  EXPECT_EQ(EndDDPaint(nullptr), 0);
}

TEST_F(OverlayTest, BitmapConvertsPairByPair) {
  simhw::DisplayConfig cfg;
  cfg.flip_formats = {PixelFormat::Yuy2};
  use_display(cfg);
  ASSERT_EQ(Initdixrect(kOverlayWidth, kOverlayHeight, kOverlayColorKey), 1);
  auto s = overlay_surface();
  // A 4 x 2 bitmap, 24 bits, bottom row first: top row red, blue, white,
  // black; bottom row all blue.
  std::vector<uint8_t> dib(40 + 2 * 12, 0);
  BitmapInfoHeader h{};
  h.biSize = 40;
  h.biWidth = 4;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 24;
  // The pixel rows follow the 40-byte header directly. A row is 4 * 3 = 12 bytes, already a
  // multiple of four, so it needs no padding.
  std::memcpy(dib.data(), &h, 40);
  auto put = [&](int row_from_bottom, int x, uint8_t r, uint8_t g, uint8_t b) {
    // Pixels are stored blue, green, red. Row 1, x 2 starts at 40 + 12 + 6 = 58.
    uint8_t* p = dib.data() + 40 + row_from_bottom * 12 + x * 3;
    p[0] = b, p[1] = g, p[2] = r;
  };
  put(1, 0, 255, 0, 0);
  put(1, 1, 0, 0, 255);
  put(1, 2, 255, 255, 255);
  put(1, 3, 0, 0, 0);
  for (int x = 0; x < 4; ++x) put(0, x, 0, 0, 255);
  EXPECT_EQ(CopyBitmapToYUVSurface(s.get(), nullptr), 0);
  ASSERT_EQ(CopyBitmapToYUVSurface(s.get(), dib.data()), 1);
  // Expected bytes come from the library's own conversion, so this test checks the pairing and row
  // order, not the arithmetic. The top left pair, red then blue, becomes 73, 92, 35, 110.
  YuvPair red = rgb_to_yuv_pair(255, 0, 0), blue = rgb_to_yuv_pair(0, 0, 255),
          white = rgb_to_yuv_pair(255, 255, 255), black = rgb_to_yuv_pair(0, 0, 0);
  // U from the first pixel of a pair, V from the second.
  EXPECT_EQ(pair_at(*s, 0, 0), (std::array<uint8_t, 4>{red.y0, red.u, blue.y1, blue.v}));
  EXPECT_EQ(pair_at(*s, 2, 0), (std::array<uint8_t, 4>{white.y0, white.u, black.y1, black.v}));
  EXPECT_EQ(pair_at(*s, 0, 1), (std::array<uint8_t, 4>{blue.y0, blue.u, blue.y1, blue.v}));
}

// ---- with processors ----

class OverlayBoardTest : public enctest::BoardTest {};

TEST_F(OverlayBoardTest, FreeAndRestoreGiveEveryProcessorTheNewAddress) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  const uint32_t first = library().overlay_phys_addr.load();
  ASSERT_NE(first, 0u);
  // Each processor's block holds its own copy of the address, so all four must follow whenever the
  // overlay is created or freed.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word_load(record(i)->block()->DPhyAdr), first);
  // The library fills the overlay blue when it comes up.
  auto s = overlay_surface();
  ASSERT_TRUE(s);
  YuvPair blue = rgb_to_yuv_pair(0, 0, 255);
  {
    simhw::PixelGuard g(s->pixel_mutex());
    // Byte 1000 of row 700 is the first byte of the pair at pixel 500: U, 237, in UYVY and luma,
    // 35, in YUY2.
    EXPECT_EQ(s->pixels()[2048 * 700 + 1000], s->format() == PixelFormat::Uyvy ? blue.u : blue.y0);
  }
  // Drops the test's own reference, so that it does not keep the surface alive beyond FreeOverlay.
  s.reset();

  FreeOverlay();
  EXPECT_FALSE(overlay_exists());
  EXPECT_EQ(library().overlay_phys_addr.load(), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word_load(record(i)->block()->DPhyAdr), 0u) << i;
  EXPECT_FALSE(simhw::resolve(first, 0));

  ASSERT_EQ(RestoreOverlay(), 1);
  const uint32_t second = library().overlay_phys_addr.load();
  // The new address is not compared with the first, as it may or may not be the same.
  ASSERT_NE(second, 0u);
  EXPECT_TRUE(simhw::resolve(second, 0));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word_load(record(i)->block()->DPhyAdr), second) << i;
}

TEST_F(OverlayBoardTest, RestoreThatCannotCreateAnswersZero) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  FreeOverlay();
  simhw::DisplayConfig cfg;
  cfg.overlay_supported = false;
  // The display changes only after the overlay is freed, so it is the re-creation that fails.
  simhw::set_display_config(cfg);
  EXPECT_EQ(RestoreOverlay(), 0);
  simhw::clear_display_config();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(word_load(record(i)->block()->DPhyAdr), 0u) << i;
  // A failed restore must not block a later one: with the default display back, the same call
  // succeeds and every processor gets an address again.
  EXPECT_EQ(RestoreOverlay(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_NE(word_load(record(i)->block()->DPhyAdr), 0u) << i;
}

}  // namespace
