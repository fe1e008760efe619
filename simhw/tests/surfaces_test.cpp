// Display surfaces: overlay format fall-back, lock and unlock, physical
// addresses, preview blits with clipping, the compositor, PNG files and
// simhw-dump as a separate process.
#include "simhw/surfaces.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/testing/temp_root.h"
#include "simhw/camera.h"

// Drives a simulated display from surface creation to the finished picture. Tests create surfaces
// through a DirectDraw object, turn a pixel pointer into a 32-bit address, blit an I420 camera
// picture to that address and read the surface bytes back against the source. PaneScreen builds a
// complete keyed screen and expect_screen checks it, both for the in-process compositor and for a
// PNG written by a child process. The display configuration is shared by the whole process, so the
// fixture resets it around each test. Ini, state and surface files live under the test's temporary
// root.
extern char** environ;

namespace {

using simhw::DDResult;
using simhw::DirectDraw;
using simhw::PixelFormat;
using simhw::Rect;

constexpr std::uint32_t kMagenta = simhw::rgb(255, 0, 255);

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// root. The root is a member, so it exists before SetUp runs and is still there during TearDown.
class Surfaces : public ::testing::Test {
 protected:
  // An installed configuration takes the place of simhw.ini, so a test that wants the file to
  // decide must first call clear_display_config.
  void SetUp() override { simhw::set_display_config(simhw::DisplayConfig{}); }
  void TearDown() override { simhw::set_display_config(simhw::DisplayConfig{}); }
  vqltest::TempRoot root_;
};

// Renders one I420 picture. The default frame number 17 is the value the tests later expect from
// read_burnt_in_counter, so change both together.
std::vector<std::uint8_t> camera_picture(int w = 352, int h = 288, std::uint64_t frame = 17) {
  simhw::Camera cam(simhw::CameraConfig{.channel = 1});
  std::vector<std::uint8_t> pic(simhw::i420_size(w, h));
  cam.render(frame, w, h, pic.data());
  return pic;
}

// The luma and chroma a pixel of a YUV surface holds.
struct Yuv {
  int y, u, v;
};
// Two neighbouring pixels share four bytes, so x is rounded down to its even partner before the 2
// bytes per pixel are applied. For x = 101 the group starts at byte 200 of the row; the luma is
// then byte 202 in YUY2 and byte 203 in UYVY. Any format other than YUY2 is read as UYVY, so don't
// pass an RGB surface.
Yuv surface_yuv(const simhw::Surface& s, int x, int y) {
  const std::uint8_t* pair = s.pixels() + static_cast<std::size_t>(y) * s.pitch() + (x & ~1) * 2;
  if (s.format() == PixelFormat::Yuy2) return {(x & 1) ? pair[2] : pair[0], pair[1], pair[3]};
  return {(x & 1) ? pair[3] : pair[1], pair[0], pair[2]};
}
// I420 holds a full luma plane, then quarter-size U and V planes. For 352x288 U starts at 101376
// and V at 126720; pixel (101,41) has its luma at 14533 and chroma index 20 * 176 + 50 = 3570 in
// both planes. Width and height must be even for these offsets to hold.
Yuv source_yuv(const std::vector<std::uint8_t>& pic, int w, int h, int x, int y) {
  const std::size_t ys = static_cast<std::size_t>(w) * h;
  return {pic[static_cast<std::size_t>(y) * w + x], pic[ys + (y / 2) * (w / 2) + x / 2],
          pic[ys + ys / 4 + (y / 2) * (w / 2) + x / 2]};
}

TEST_F(Surfaces, OverlayFormatFallBackFollowsTheConfiguration) {
  // The overlay display tries UYVY then YUY2 with back buffers, then without
  // back buffers the last format again and RGB555, RGB565, UYVY, YUY2.
  struct Case {
    std::vector<PixelFormat> flip, single;
    PixelFormat expect_format;
    int expect_back_buffers;
    int expect_tries;
  };
  // expect_tries is the 1-based place of the first accepted entry in the order list below. In the
  // fourth case both RGB565 and UYVY are allowed without back buffers, yet RGB565 wins at try 5
  // because it is asked for before UYVY.
  const Case cases[] = {
      {{PixelFormat::Uyvy, PixelFormat::Yuy2}, {}, PixelFormat::Uyvy, 3, 1},
      {{PixelFormat::Yuy2}, {}, PixelFormat::Yuy2, 3, 2},
      {{}, {PixelFormat::Yuy2}, PixelFormat::Yuy2, 0, 3},
      {{}, {PixelFormat::Rgb565, PixelFormat::Uyvy}, PixelFormat::Rgb565, 0, 5},
      {{}, {}, PixelFormat::Unknown, 0, 8},
  };
  for (const auto& c : cases) {
    simhw::DisplayConfig cfg;
    cfg.flip_formats = c.flip;
    cfg.single_formats = c.single;
    simhw::set_display_config(cfg);
    auto dd = DirectDraw::create();
    ASSERT_TRUE(dd);
    // Each pair is a format and a back buffer count. The Unknown entry only ends the list and is
    // not tried.
    const std::pair<PixelFormat, int> order[] = {
        {PixelFormat::Uyvy, 3},   {PixelFormat::Yuy2, 3},   {PixelFormat::Yuy2, 0}, {PixelFormat::Rgb555, 0},
        {PixelFormat::Rgb565, 0}, {PixelFormat::Uyvy, 0},   {PixelFormat::Yuy2, 0}, {PixelFormat::Unknown, 0}};
    std::shared_ptr<simhw::Surface> ov;
    int tries = 0;
    for (const auto& [f, bb] : order) {
      if (f == PixelFormat::Unknown) break;
      ++tries;
      DDResult r;
      ov = dd->create_overlay(1024, 768, f, bb, &r);
      if (ov) break;
      // A refusal must be about the format; any other result would mean the fall-back moved on for
      // the wrong reason.
      EXPECT_EQ(r, DDResult::InvalidFormat);
    }
    if (c.expect_format == PixelFormat::Unknown) {
      EXPECT_FALSE(ov);
      continue;
    }
    ASSERT_TRUE(ov);
    EXPECT_EQ(tries, c.expect_tries);
    EXPECT_EQ(ov->format(), c.expect_format);
    EXPECT_EQ(ov->back_buffers(), c.expect_back_buffers);
    // 1024 pixels of 2 bytes make a 2048-byte row. The size covers one buffer of 768 rows, even in
    // the cases that have three back buffers.
    EXPECT_EQ(ov->pitch(), 2048);
    EXPECT_EQ(ov->size_bytes(), 2048u * 768);
  }
}

TEST_F(Surfaces, ConfigurationFromTheIniFile) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the configuration is loaded. The text mixes CRLF line ends, a lower-case section name,
  // a lower-case format name, blanks around the equals sign and a foreign section, and the parser
  // has to cope with all of these.
  std::ofstream(root_.path() / "simhw.ini") << "[Video]\r\nStandard=PAL\r\n[display]\r\n"
                                               "FlipFormats=yuy2\r\nSingleFormats = UYVY, RGB565\r\n"
                                               "DestColorKey=0\r\nAlignSizeSrc=4\r\nOverlay=1\r\n";
  const auto cfg = simhw::load_display_config();
  EXPECT_EQ(cfg.flip_formats, std::vector<PixelFormat>{PixelFormat::Yuy2});
  EXPECT_EQ(cfg.single_formats, (std::vector<PixelFormat>{PixelFormat::Uyvy, PixelFormat::Rgb565}));
  EXPECT_FALSE(cfg.dest_color_key);
  EXPECT_TRUE(cfg.overlay_supported);
  EXPECT_FALSE(cfg.directdraw_fails);
  EXPECT_EQ(cfg.align_size_src, 4);

  std::ofstream(root_.path() / "simhw.ini") << "[Display]\nFail=1\nOverlay=0\nFlipFormats=UYVY,BGR24\n";
  const auto cfg2 = simhw::load_display_config();
  EXPECT_TRUE(cfg2.directdraw_fails);
  EXPECT_FALSE(cfg2.overlay_supported);
  EXPECT_EQ(cfg2.flip_formats, simhw::DisplayConfig{}.flip_formats);  // malformed: default
}

TEST_F(Surfaces, WithoutATestConfigurationTheFileDecides) {
  // SetUp installed a configuration, which would hide the ini file written next.
  simhw::clear_display_config();
  std::ofstream(root_.path() / "simhw.ini") << "[Display]\nOverlay=0\n";
  auto dd = DirectDraw::create();
  ASSERT_TRUE(dd);
  EXPECT_FALSE(dd->caps().overlay);
  std::ofstream(root_.path() / "simhw.ini") << "[Display]\nFlipFormats=YUY2\n";
  // The second create has to pick up the rewritten file, so the configuration may not be cached
  // from the first. Overlay is absent from the new text, and the expectation below relies on it
  // being on by default.
  dd = DirectDraw::create();
  EXPECT_TRUE(dd->caps().overlay);
  EXPECT_FALSE(dd->create_overlay(1024, 768, PixelFormat::Uyvy, 3));
  EXPECT_TRUE(dd->create_overlay(1024, 768, PixelFormat::Yuy2, 3));
}

TEST_F(Surfaces, FailuresOfDirectDrawAndOverlaySupport) {
  simhw::DisplayConfig cfg;
  cfg.directdraw_fails = true;
  simhw::set_display_config(cfg);
  EXPECT_FALSE(DirectDraw::create());
  // Resetting the whole structure also clears directdraw_fails; otherwise create would still fail
  // and the overlay case would not be reached.
  cfg = {};
  cfg.overlay_supported = false;
  simhw::set_display_config(cfg);
  auto dd = DirectDraw::create();
  ASSERT_TRUE(dd);
  EXPECT_FALSE(dd->caps().overlay);
  DDResult r;
  EXPECT_FALSE(dd->create_overlay(1024, 768, PixelFormat::Uyvy, 3, &r));
  EXPECT_EQ(r, DDResult::NoOverlay);
  // Missing overlay support must not affect the primary surface.
  EXPECT_TRUE(dd->create_primary());
}

TEST_F(Surfaces, LockAndUnlock) {
  auto dd = DirectDraw::create();
  auto ov = dd->create_overlay(1024, 768, PixelFormat::Yuy2, 3);
  ASSERT_TRUE(ov);
  int pitch = 0;
  DDResult r;
  std::uint8_t* p = ov->lock(true, &pitch, &r);
  EXPECT_EQ(p, ov->pixels());
  EXPECT_EQ(pitch, 2048);
  EXPECT_EQ(r, DDResult::Ok);
  EXPECT_TRUE(ov->is_locked());
  // The first argument asks to wait, but a surface that is already locked is refused at once.
  // Waiting here would hang, since the same thread holds the lock.
  EXPECT_FALSE(ov->lock(true, &pitch, &r));
  EXPECT_EQ(r, DDResult::SurfaceBusy);
  EXPECT_TRUE(ov->unlock());
  EXPECT_FALSE(ov->unlock());

  // Queues two still-drawing answers. The non-waiting lock uses up the first and reports it, which
  // leaves one for the waiting lock to get past.
  ov->inject_still_drawing(2);
  EXPECT_FALSE(ov->lock(false, nullptr, &r));
  EXPECT_EQ(r, DDResult::StillDrawing);
  EXPECT_TRUE(ov->lock(true, nullptr, &r));  // waits through the second
  EXPECT_EQ(r, DDResult::Ok);
  EXPECT_TRUE(ov->unlock());

  // Every primary surface object shows the same screen and shares its lock.
  auto p1 = dd->create_primary();
  auto p2 = dd->create_primary();
  EXPECT_EQ(p1->pixels(), p2->pixels());
  EXPECT_TRUE(p1->lock(true));
  EXPECT_FALSE(p2->lock(true, nullptr, &r));
  EXPECT_EQ(r, DDResult::SurfaceBusy);
  p1->unlock();
}

TEST_F(Surfaces, ColourMatchThroughTheDeviceContext) {
  auto dd = DirectDraw::create();
  auto primary = dd->create_primary();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->format(), PixelFormat::Rgb565);
  EXPECT_EQ(primary->width(), 1024);
  EXPECT_EQ(primary->height(), 768);
  // Full red and blue with no green in 5-6-5 bits: 31 << 11 | 0 << 5 | 31 = 0xF81F.
  EXPECT_EQ(primary->color_to_pixel(kMagenta), 0xF81Fu);
  // As the overlay display finds its key: set (0,0), read the word, restore.
  const std::uint32_t saved = primary->dc_get_pixel(0, 0);
  ASSERT_TRUE(primary->dc_set_pixel(0, 0, kMagenta));
  std::uint8_t* p = primary->lock(true);
  ASSERT_TRUE(p);
  // The pixel word is stored low byte first, so p[0] holds 0x1F and p[1] holds 0xF8.
  EXPECT_EQ(p[0] | p[1] << 8, 0xF81F);
  primary->unlock();
  // Reading back widens the 5-bit 31 by a plain shift to 0xF8, so the colour differs from the 0xFF
  // that was set. The restore below is still exact, because the saved colour was itself read from
  // a 565 pixel.
  EXPECT_EQ(primary->dc_get_pixel(0, 0), simhw::rgb(0xF8, 0, 0xF8));
  primary->dc_set_pixel(0, 0, saved);
  EXPECT_EQ(primary->dc_get_pixel(0, 0), saved);
  // Column 1024 is the first one outside the 1024-pixel row.
  EXPECT_FALSE(primary->dc_set_pixel(1024, 0, kMagenta));
  auto ov = dd->create_overlay(1024, 768, PixelFormat::Uyvy, 0);
  EXPECT_EQ(ov->dc_get_pixel(0, 0), simhw::kClrInvalid);
}

TEST_F(Surfaces, PhysicalAddressesResolveWithinBoundsOnly) {
  auto dd = DirectDraw::create();
  auto ov = dd->create_overlay(1024, 768, PixelFormat::Yuy2, 3);
  ASSERT_TRUE(ov);
  const std::uint32_t phys = simhw::physical_address(ov->pixels());
  ASSERT_NE(phys, 0u);
  EXPECT_EQ(simhw::physical_address(ov->pixels() + 4096), phys + 4096);
  // The address one past the last byte does not belong to the surface; 0 is the answer for memory
  // that has no physical address.
  EXPECT_EQ(simhw::physical_address(ov->pixels() + ov->size_bytes()), 0u);
  int local = 0;
  EXPECT_EQ(simhw::physical_address(&local), 0u);

  const std::size_t size = ov->size_bytes();
  struct Case {
    std::uint32_t offset;
    std::size_t len;
    bool ok;
  };
  // A range is accepted when offset + len is at most size. With size 1572864, offset 1572862 and
  // length 2 just fit, while 1572863 and length 2 do not. The last case guards against 32-bit
  // wrap-around: phys + 0xFFFFFFFF would come out as phys - 1.
  const Case cases[] = {{0, 1, true},          {100, 2, true},         {static_cast<std::uint32_t>(size - 2), 2, true},
                        {static_cast<std::uint32_t>(size - 1), 2, false}, {static_cast<std::uint32_t>(size), 1, false},
                        {0, size, true},       {0, size + 1, false},   {0xFFFFFFFFu, 1, false}};
  for (const auto& c : cases) {
    const auto v = simhw::resolve(phys, c.offset, c.len);
    EXPECT_EQ(static_cast<bool>(v), c.ok) << c.offset << "+" << c.len;
    if (v) {
      EXPECT_EQ(v.ptr, ov->pixels() + c.offset);
      // The available count runs from the offset to the end of the surface and does not depend on
      // the length asked for.
      EXPECT_EQ(v.available, size - c.offset);
      EXPECT_EQ(v.surface_pitch, 2048);
      EXPECT_EQ(v.surface_format, PixelFormat::Yuy2);
    }
  }
  // Even an empty range needs an address inside a live surface.
  EXPECT_FALSE(simhw::resolve(phys - 1, 0));
  EXPECT_FALSE(simhw::resolve(0, 0));

  // A view keeps the memory while held; the address dies with the surface;
  // a new surface never takes the old address.
  auto view = simhw::resolve(phys, 0, 16);
  ov.reset();
  EXPECT_FALSE(simhw::resolve(phys, 0));
  // Writing here is valid only because the view still shares ownership of the memory after the
  // surface object is gone.
  std::memset(view.ptr, 0x55, 16);
  auto ov2 = dd->create_overlay(1024, 768, PixelFormat::Yuy2, 3);
  const std::uint32_t phys2 = simhw::physical_address(ov2->pixels());
  EXPECT_NE(phys2, 0u);
  // Both surfaces have the same size, so the new range must lie wholly above or wholly below the
  // old one. A stale address can then not reach the new pixels.
  EXPECT_TRUE(phys2 >= phys + size || phys2 + size <= phys);
  EXPECT_FALSE(simhw::resolve(phys, 0));
}

TEST_F(Surfaces, PreviewBlitLandsAtTheOffsetInTheSurfaceFormat) {
  auto dd = DirectDraw::create();
  const int w = 352, h = 288;
  const auto pic = camera_picture(w, h);
  for (PixelFormat f : {PixelFormat::Yuy2, PixelFormat::Uyvy}) {
    // Left 101 starts the picture on the odd half of a pixel pair, where luma and chroma fall in
    // other byte positions than at an even start.
    for (int left : {0, 101, 512}) {
      SCOPED_TRACE(std::string(simhw::format_name(f)) + " left " + std::to_string(left));
      auto ov = dd->create_overlay(1024, 768, f, 3);
      const std::uint32_t phys = simhw::physical_address(ov->pixels());
      const int top = 40;
      // The offset is in bytes: top 40 and left 101 give 40 * 2048 + 202 = 82122. The format is
      // passed as Unknown for YUY2 and UYVY alike, so the blit has to take it from the surface
      // behind the address.
      ASSERT_TRUE(simhw::blit_preview(phys, top * 2048 + left * 2, 2048, PixelFormat::Unknown, pic.data(), w, h,
                                      Rect{0, 0, w, h}));
      // The column step of 5 is odd, so the samples land on even and odd pixels and both chroma
      // branches are checked.
      for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) {
          const Yuv s = source_yuv(pic, w, h, x, y);
          const Yuv d = surface_yuv(*ov, left + x, top + y);
          ASSERT_EQ(d.y, s.y) << x << "," << y;
          // Each pixel carries its own chroma sample (U for the even pixel of a
          // pair, V for the odd one).
          if ((left + x) % 2 == 0)
            ASSERT_EQ(d.u, s.u);
          else
            ASSERT_EQ(d.v, s.v);
        }
      // Nothing around the preview was touched.
      EXPECT_EQ(surface_yuv(*ov, left + w, top).y, 0);
      // These border checks rely on a new overlay starting with zero luma.
      EXPECT_EQ(surface_yuv(*ov, left, top + h).y, 0);
      EXPECT_EQ(surface_yuv(*ov, left, top - 1).y, 0);
      if (left > 0) EXPECT_EQ(surface_yuv(*ov, left - 1, top).y, 0);
      // The burnt-in counter reads back from the overlay's luma.
      std::vector<std::uint8_t> luma(static_cast<std::size_t>(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) luma[y * w + x] = static_cast<std::uint8_t>(surface_yuv(*ov, left + x, top + y).y);
      EXPECT_EQ(simhw::read_burnt_in_counter(luma.data(), w, h), 17);
    }
  }
}

TEST_F(Surfaces, PreviewIntoAnRgbOverlay) {
  auto dd = DirectDraw::create();
  auto ov = dd->create_overlay(1024, 768, PixelFormat::Rgb565, 0);
  ASSERT_TRUE(ov);
  const auto pic = camera_picture();
  // The same call has to convert to RGB565 when the address belongs to an RGB surface. The offset
  // for column 20, row 10 is 20520 bytes.
  ASSERT_TRUE(simhw::blit_preview(simhw::physical_address(ov->pixels()), 10 * 2048 + 20 * 2, 2048,
                                  PixelFormat::Unknown, pic.data(), 352, 288, Rect{0, 0, 352, 288}));
  for (auto [x, y] : {std::pair{0, 0}, std::pair{351, 287}, std::pair{100, 77}}) {
    const Yuv s = source_yuv(pic, 352, 288, x, y);
    std::uint8_t c[3];
    simhw::yuv_to_rgb(s.y, s.u, s.v, c);
    const std::uint8_t* p = ov->pixels() + (10 + y) * 2048 + (20 + x) * 2;
    // Drops the low 3, 2 and 3 bits of red, green and blue, the same packing the blit must use.
    // The shifts bind tighter than the bitwise or.
    EXPECT_EQ(p[0] | p[1] << 8, (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
  }
}

TEST_F(Surfaces, PreviewBlitScalesTheZoomRectangle) {
  auto dd = DirectDraw::create();
  auto ov = dd->create_overlay(1024, 768, PixelFormat::Yuy2, 3);
  const std::uint32_t phys = simhw::physical_address(ov->pixels());
  const int w = 352, h = 288;
  const auto pic = camera_picture(w, h);
  // Half size: every second source pixel.
  ASSERT_TRUE(simhw::blit_preview(phys, 0, 2048, PixelFormat::Unknown, pic.data(), w, h, Rect{0, 0, w / 2, h / 2}));
  // Without a zoom rectangle the whole picture is scaled, so destination (3,3) shows source (6,6).
  for (int y = 0; y < h / 2; y += 3)
    for (int x = 0; x < w / 2; x += 3) ASSERT_EQ(surface_yuv(*ov, x, y).y, source_yuv(pic, w, h, 2 * x, 2 * y).y);
  // A zoom rectangle (the right half, lower half) doubled.
  const Rect zoom{176, 144, 352, 288};
  ASSERT_TRUE(simhw::blit_preview(phys, 400 * 2048 + 600 * 2, 2048, PixelFormat::Unknown, pic.data(), w, h,
                                  Rect{0, 0, 352, 288}, &zoom));
  // Scaling repeats source pixels without blending: destination column 5 reads source 176 + 5 / 2
  // = 178. Only luma is compared, as chroma is shared between pixels.
  for (int y = 0; y < 288; y += 5)
    for (int x = 0; x < 352; x += 5)
      ASSERT_EQ(surface_yuv(*ov, 600 + x, 400 + y).y, source_yuv(pic, w, h, 176 + x / 2, 144 + y / 2).y);
}

TEST_F(Surfaces, PreviewBlitIsClippedToTheSurface) {
  auto dd = DirectDraw::create();
  auto ov = dd->create_overlay(1024, 768, PixelFormat::Uyvy, 3);
  const std::uint32_t phys = simhw::physical_address(ov->pixels());
  const int w = 352, h = 288;
  const auto pic = camera_picture(w, h);
  // A preview hanging over the right and bottom edges: the part inside is
  // written, nothing wraps into the next row and nothing goes past the end.
  const int left = 900, top = 700;
  ASSERT_TRUE(simhw::blit_preview(phys, top * 2048 + left * 2, 2048, PixelFormat::Unknown, pic.data(), w, h,
                                  Rect{0, 0, w, h}));
  EXPECT_EQ(surface_yuv(*ov, 1023, 767).y, source_yuv(pic, w, h, 1023 - left, 767 - top).y);
  EXPECT_EQ(surface_yuv(*ov, left, top).y, source_yuv(pic, w, h, 0, 0).y);
  // A row running past the right edge would turn up at the left of the next row, so these columns
  // must still be zero. The check has to come before the next blit, which writes to the top left
  // of the same surface.
  for (int y = top; y < 768; ++y)
    for (int x = 0; x < left; ++x) ASSERT_EQ(surface_yuv(*ov, x, y).y, 0) << x << "," << y;
  // Negative parts of the destination rectangle are cut off too.
  ASSERT_TRUE(simhw::blit_preview(phys, 0, 2048, PixelFormat::Unknown, pic.data(), w, h, Rect{-100, -50, 252, 238}));
  // The cut-off part is skipped in the source as well: with the rectangle starting at (-100,-50),
  // screen (0,0) shows source (100,50) and not (0,0).
  EXPECT_EQ(surface_yuv(*ov, 0, 0).y, source_yuv(pic, w, h, 100, 50).y);
  // An offset beyond the surface, a stale address, bad pictures: nothing.
  EXPECT_FALSE(simhw::blit_preview(phys, 2048 * 768, 2048, PixelFormat::Unknown, pic.data(), w, h, Rect{0, 0, w, h}));
  // Pixels are 2 bytes wide, so an odd offset points into the middle of one and is refused.
  EXPECT_FALSE(simhw::blit_preview(phys, 1, 2048, PixelFormat::Unknown, pic.data(), w, h, Rect{0, 0, w, h}));
  EXPECT_FALSE(simhw::blit_preview(0x12345678, 0, 2048, PixelFormat::Unknown, pic.data(), w, h, Rect{0, 0, w, h}));
  EXPECT_FALSE(simhw::blit_preview(phys, 0, 2048, PixelFormat::Unknown, nullptr, w, h, Rect{0, 0, w, h}));
  EXPECT_FALSE(simhw::blit_preview(phys, 0, 2048, PixelFormat::Unknown, pic.data(), w, h, Rect{0, 0, 0, 10}));
  ov.reset();
  EXPECT_FALSE(simhw::blit_preview(phys, 0, 2048, PixelFormat::Unknown, pic.data(), w, h, Rect{0, 0, w, h}));
}

// A screen as the recorder leaves it: black primary with a pane in the key
// colour, the overlay shown with the key, a camera picture in the pane.
struct PaneScreen {
  // Members are initialised in the order they are declared, so dd must stay ahead of the two
  // surfaces created from it.
  std::shared_ptr<DirectDraw> dd = DirectDraw::create();
  std::shared_ptr<simhw::Surface> primary = dd->create_primary();
  std::shared_ptr<simhw::Surface> overlay = dd->create_overlay(1024, 768, PixelFormat::Yuy2, 3);
  std::vector<std::uint8_t> pic = camera_picture();
  // Right and bottom are exclusive, which makes the pane 352x288, the size of the camera picture,
  // so the blit does not scale.
  Rect pane{100, 50, 452, 338};

  PaneScreen() {
    primary->fill(Rect{0, 0, 1024, 768}, simhw::rgb(0, 0, 0));
    primary->fill(pane, kMagenta);
    const std::uint32_t phys = simhw::physical_address(overlay->pixels());
    simhw::blit_preview(phys, pane.top * 2048 + pane.left * 2, 2048, PixelFormat::Unknown, pic.data(), 352, 288,
                        Rect{0, 0, 352, 288});
    // Overlay pixels outside the pane are set too but must not show.
    overlay->fill(Rect{600, 400, 700, 500}, simhw::rgb(0, 255, 0));
    // The key is compared as a raw pixel, so magenta goes through the primary's own format first.
    // Equal low and high ends make the range a single colour.
    const std::uint32_t key = primary->color_to_pixel(kMagenta);
    // EXPECT is used because the ASSERT macros return from the enclosing function with a value
    // expression that a constructor does not allow.
    EXPECT_EQ(dd->show_overlay(overlay, Rect{0, 0, 1024, 768}, Rect{0, 0, 1024, 768}, simhw::ColorKey{key, key}),
              DDResult::Ok);
  }
  // The colour the overlay shows at screen position (x, y).
  std::array<std::uint8_t, 3> overlay_colour(int x, int y) const {
    const Yuv s = surface_yuv(*overlay, x, y);
    std::array<std::uint8_t, 3> c;
    simhw::yuv_to_rgb(s.y, s.u, s.v, c.data());
    return c;
  }
};

// A failed ASSERT leaves only this helper; the calling test carries on.
void expect_screen(const simhw::RgbImage& img, const PaneScreen& s) {
  ASSERT_EQ(img.width, 1024);
  ASSERT_EQ(img.height, 768);
  // Includes the first and last pixel of the pane, (100,50) and (451,337); the next loop takes the
  // pixels just outside them.
  for (auto [x, y] : {std::pair{100, 50}, std::pair{451, 337}, std::pair{300, 200}, std::pair{101, 60}}) {
    const auto c = s.overlay_colour(x, y);
    EXPECT_EQ(std::vector<std::uint8_t>(img.at(x, y), img.at(x, y) + 3), std::vector<std::uint8_t>(c.begin(), c.end()))
        << x << "," << y;
  }
  // At (650,450) the overlay was filled with green but the primary is black, so a compositor that
  // ignored the key would fail here.
  for (auto [x, y] : {std::pair{99, 50}, std::pair{452, 337}, std::pair{650, 450}, std::pair{0, 0}})
    EXPECT_EQ(std::vector<std::uint8_t>(img.at(x, y), img.at(x, y) + 3), std::vector<std::uint8_t>(3, 0))
        << x << "," << y;
  // The camera's counter reads back from the luma of the composited pane.
  std::vector<std::uint8_t> luma(352 * 288);
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x) {
      const std::uint8_t* p = img.at(100 + x, 50 + y);
      std::uint8_t Y, U, V;
      // The conversion to RGB and back can shift luma slightly, so the check is that the counter
      // is still readable and not that the bytes are equal.
      simhw::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      luma[y * 352 + x] = Y;
    }
  EXPECT_EQ(simhw::read_burnt_in_counter(luma.data(), 352, 288), 17);
}

TEST_F(Surfaces, CompositorShowsTheOverlayWhereTheKeyIs) {
  PaneScreen s;
  expect_screen(simhw::composite_screen(), s);
  // Without a key the overlay covers everything; hidden, nothing.
  ASSERT_EQ(s.dd->show_overlay(s.overlay, Rect{0, 0, 1024, 768}, Rect{0, 0, 1024, 768}, std::nullopt), DDResult::Ok);
  auto all = simhw::composite_screen();
  EXPECT_EQ(all.at(650, 450)[1], s.overlay_colour(650, 450)[1]);
  s.dd->hide_overlay(s.overlay);
  auto none = simhw::composite_screen();
  // The compositor widens the 5-bit 31 to the full 0xFF, whereas dc_get_pixel gives 0xF8 for the
  // same stored pixel.
  EXPECT_EQ(none.at(300, 200)[0], 0xFF);  // the magenta of the pane itself
  EXPECT_EQ(none.at(300, 200)[1], 0);
  // One column more than the 1024-pixel surfaces have.
  EXPECT_EQ(s.dd->show_overlay(s.overlay, Rect{0, 0, 1025, 768}, Rect{0, 0, 1024, 768}, std::nullopt),
            DDResult::InvalidRect);
}

TEST_F(Surfaces, PngWriteAndReadBack) {
  simhw::RgbImage img;
  img.width = 37;
  img.height = 11;
  img.rgb.resize(37 * 11 * 3);
  // The fixed seed gives the same picture in each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (auto& b : img.rgb) b = static_cast<std::uint8_t>(rng());
  const std::string path = (root_.path() / "x.png").string();
  ASSERT_TRUE(simhw::write_png(path, img));
  const auto back = simhw::read_png(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 37);
  EXPECT_EQ(back->height, 11);
  EXPECT_EQ(back->rgb, img.rgb);
  // A damaged byte fails the CRC.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The signature and the IHDR chunk take 8 + 25 = 33 bytes, and the next chunk's length takes
  // bytes 33 to 36. Byte 40 is therefore the last letter of that chunk's type, which the CRC
  // covers; the length field is not covered.
  bytes[40] ^= 1;
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_FALSE(simhw::read_png(path));
  EXPECT_FALSE(simhw::write_png(path, simhw::RgbImage{}));
}

// The display's state file and a picture file, each with a link to a file of
// the tester's own in its place: the surfaces are made and shown and the
// picture written as ever, the linked file stays as it was, and the refusal
// is said once.
TEST_F(Surfaces, StateAndPictureFilesAreNeverWrittenThroughALink) {
  const auto kept = root_.path() / "kept.txt";
  { std::ofstream(kept) << "the tester's own file\n"; }
  const auto dir = root_.path() / "simhw" / "surfaces";
  std::filesystem::create_directories(dir);
  // The name must match the one the library builds from this process's id, or the link would stand
  // where nothing is written.
  const auto state = dir / ("display-" + std::to_string(::getpid()) + ".state");
  std::filesystem::create_symlink(kept, state);
  const auto png = root_.path() / "screen.png";
  std::filesystem::create_symlink(kept, png);
  ::testing::internal::CaptureStderr();
  {
    PaneScreen s;
    // The constructor has already shown the overlay once, so this gives the state file another
    // occasion to be written and the refusal a chance to be repeated.
    ASSERT_EQ(s.dd->show_overlay(s.overlay, Rect{0, 0, 1024, 768}, Rect{0, 0, 1024, 768}, std::nullopt), DDResult::Ok);
    EXPECT_TRUE(std::filesystem::is_symlink(state));
    simhw::RgbImage img;
    img.width = img.height = 2;
    img.rgb.assign(12, 0x40);
    EXPECT_FALSE(simhw::write_png(png.string(), img));
    // The second attempt must fail as well, but without a second message.
    EXPECT_FALSE(simhw::write_png(png.string(), img));
  }
  // Read after the block has closed, so messages from releasing the surfaces are counted too.
  const std::string said = ::testing::internal::GetCapturedStderr();
  for (const auto& place : {state, png}) {
    const std::string line = "platform: " + place.string() + " is not written: a symbolic link stands in its place (" +
                             place.string() + ")\n";
    size_t n = 0;
    for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << said;
  }
  std::ifstream in(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the tester's own file\n");
  EXPECT_TRUE(std::filesystem::is_symlink(png));
}

// Runs a program and waits for it. args[0] must be a path, as posix_spawn does not search PATH,
// and the pointer list borrows the texts of args and must end in a null pointer. A failed start, a
// failed wait or death by signal gives -1, which no normal exit status can equal.
int run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string dump_tool() { return (vqltest::binary_dir() / "simhw" / "simhw-dump").string(); }

TEST_F(Surfaces, SimhwDumpWritesWhatThePanesShow) {
  ASSERT_TRUE(std::filesystem::exists(dump_tool())) << "build the simhw-dump program first";
  const std::string png = (root_.path() / "screen.png").string();
  // Nothing shown yet: the tool says so.
  EXPECT_NE(run_child({dump_tool(), "--png", png}), 0);
  EXPECT_FALSE(std::filesystem::exists(png));
  EXPECT_NE(run_child({dump_tool()}), 0);

  PaneScreen s;
  // The child is a separate process, so it can see the screen only through the files this one
  // keeps; s has to stay alive until the child has finished.
  ASSERT_EQ(run_child({dump_tool(), "--png", png, "--pid", std::to_string(getpid())}), 0);
  {
    std::ifstream in(png, std::ios::binary);
    unsigned char head[24];
    in.read(reinterpret_cast<char*>(head), 24);
    const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(head, sig, 8), 0);
    // The 8-byte signature is followed by a 4-byte chunk length, so the type is at byte 12, the
    // width at 16 and the height at 20, both most significant byte first.
    EXPECT_EQ(std::memcmp(head + 12, "IHDR", 4), 0);
    EXPECT_EQ(head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19], 1024);
    EXPECT_EQ(head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23], 768);
  }
  const auto img = simhw::read_png(png);
  ASSERT_TRUE(img);
  expect_screen(*img, s);

  // Without --pid the tool finds the live display by itself.
  std::filesystem::remove(png);
  // The old picture was removed first, so the file read below must come from this run.
  ASSERT_EQ(run_child({dump_tool(), "--png", png}), 0);
  ASSERT_TRUE(simhw::read_png(png));

  // Once every surface is released the state file goes.
  const std::string state = simhw::display_state_path();
  EXPECT_TRUE(std::filesystem::exists(state));
  // The DirectDraw object in s stays alive; releasing the overlay and the primary is enough to
  // remove the state file and the surface files.
  s.overlay.reset();
  s.primary.reset();
  EXPECT_FALSE(std::filesystem::exists(state));
  EXPECT_TRUE(std::filesystem::is_empty(root_.path() / "simhw" / "surfaces"));
}

TEST_F(Surfaces, FilesOfEndedProcessesAreIgnoredAndRemoved) {
  // A process id that has ended: a child that ran and was waited for.
  const int dead = [] {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
    int status;
    waitpid(pid, &status, 0);
    return static_cast<int>(pid);
  }();
  const auto dir = root_.path() / "simhw" / "surfaces";
  std::filesystem::create_directories(dir);
  const std::string d = std::to_string(dead);
  for (const std::string name : {"overlay-" + d + "-1.surf", "primary-" + d + "-2.surf", "display-" + d + ".state"})
    std::ofstream(dir / name) << "x";
  std::ofstream(dir / "notes.txt") << "kept";
  // Passing 0 looks for any live display, while a process id asks for that one. Neither may build
  // a picture from the leftovers of the ended process.
  EXPECT_FALSE(simhw::composite_from_files(0));
  EXPECT_FALSE(simhw::composite_from_files(dead));
  auto dd = DirectDraw::create();
  // Once a surface has been created here, the ended process's files must be gone. The unrelated
  // notes.txt has to survive the clean-up.
  auto primary = dd->create_primary();
  EXPECT_FALSE(std::filesystem::exists(dir / ("overlay-" + d + "-1.surf")));
  EXPECT_FALSE(std::filesystem::exists(dir / ("display-" + d + ".state")));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(primary->file_path()));
  EXPECT_TRUE(simhw::composite_from_files(0));
}

TEST_F(Surfaces, BlitsRaceWithReleaseAndCompositing) {
  auto dd = DirectDraw::create();
  auto primary = dd->create_primary();
  auto ov = dd->create_overlay(1024, 768, PixelFormat::Yuy2, 3);
  dd->show_overlay(ov, Rect{0, 0, 1024, 768}, Rect{0, 0, 1024, 768}, std::nullopt);
  const std::uint32_t phys = simhw::physical_address(ov->pixels());
  const auto pic = camera_picture(176, 144);
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&, t] {
      while (!stop.load()) {
        // The byte offsets 0, 400 and 800 are columns 0, 200 and 400. With a width of 176 the
        // three strips do not overlap, so the writers race with the release and the compositor but
        // not with each other's pixels.
        if (simhw::blit_preview(phys, t * 200 * 2, 2048, PixelFormat::Unknown, pic.data(), 176, 144,
                                Rect{0, 0, 176, 144}))
          ++ok;
        else
          ++refused;
        if (refused.load() > 0 && ok.load() > 3) break;
      }
    });
  for (int i = 0; i < 3; ++i) (void)simhw::composite_screen();
  while (ok.load() < 3) std::this_thread::yield();
  // At least three blits have succeeded by now, so the writers are known to be running. The wait
  // that follows ends only when a blit is refused, which requires this reset to retire the address
  // even though the overlay was being shown.
  ov.reset();  // the overlay goes while the writers may be inside a blit
  while (refused.load() == 0) std::this_thread::yield();
  stop = true;
  for (auto& th : writers) th.join();
  EXPECT_GT(ok.load(), 0);
  EXPECT_GT(refused.load(), 0);
}

}  // namespace

namespace {
// Kept last in the file: a surface held by a static object until the program
// exits, as a library that is never shut down leaves it.
std::shared_ptr<simhw::Surface> g_left_at_exit;
TEST_F(Surfaces, SurfacesMayOutliveMain) {
  auto dd = DirectDraw::create();
  // This surface outlives the test's temporary root and is released during static destruction,
  // after main has returned. A crash there would show in the exit status of the test program and
  // not as a failed test.
  g_left_at_exit = dd->create_overlay(64, 64, PixelFormat::Yuy2, 0);
  EXPECT_TRUE(g_left_at_exit);
}
}  // namespace
