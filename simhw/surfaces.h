// The display surfaces: a stand-in for the DirectDraw calls the overlay
// display makes, the address translation its kernel driver gives, the preview
// writes of the simulated processors, and a compositor that shows what the
// screen shows.
//
// The screen is one primary surface per process, 1024x768 RGB565. An overlay
// surface (normally 1024x768, pitch 2048, "UYVY" or "YUY2") is shown over it
// where the primary holds the destination colour key. Which overlay formats
// can be created, with and without back buffers, is configurable so that the
// fall-back order of the caller can be tested.
//
// Surfaces live in shared-memory files under $VQL_ROOT/simhw/surfaces/, and
// each process that shows surfaces keeps a small state file there
// ("display-<pid>.state") naming its primary and shown overlay, the overlay's
// rectangles and colour key; simhw-dump reads these from another process and
// renders the screen to PNG.
//
// Pixels are plain memory, as in video memory. The preview blits and the
// compositor hold a surface's pixel_mutex() while they touch its pixels; host
// code that writes pixels of a surface while processors may blit into it
// holds the same mutex (PixelGuard) so that the two are serialised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simhw/camera.h"  // Rect

namespace simhw {

enum class PixelFormat : std::uint32_t {
  Unknown = 0,  // in blit_preview: the format of the surface written
  Rgb555,       // 16 bits, red 0x7C00, green 0x3E0, blue 0x1F
  Rgb565,       // 16 bits, red 0xF800, green 0x7E0, blue 0x1F
  Uyvy,         // FOURCC "UYVY": U Y0 V Y1
  Yuy2,         // FOURCC "YUY2": Y0 U Y1 V
};

constexpr std::uint32_t make_fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr std::uint32_t kFourccUyvy = make_fourcc('U', 'Y', 'V', 'Y');
inline constexpr std::uint32_t kFourccYuy2 = make_fourcc('Y', 'U', 'Y', '2');

// "RGB555", "RGB565", "UYVY", "YUY2" (and back, without regard to case).
const char* format_name(PixelFormat f);
std::optional<PixelFormat> parse_format(const std::string& name);
// The FOURCC of a YUV format, 0 for RGB formats.
std::uint32_t format_fourcc(PixelFormat f);

// A colour as GDI gives it: 0x00BBGGRR.
constexpr std::uint32_t rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16);
}
inline constexpr std::uint32_t kClrInvalid = 0xFFFFFFFF;

enum class DDResult {
  Ok,
  Failed,          // generic failure (no memory, no folder for the surface files)
  NoDirectDraw,    // the configuration says DirectDraw cannot be created
  NoOverlay,       // the display has no overlay support
  InvalidFormat,   // the overlay format (with this many back buffers) is refused
  SurfaceBusy,     // another lock of the surface is held
  StillDrawing,    // the surface is still drawing; try again
  InvalidRect,
};

struct DisplayConfig {
  bool directdraw_fails = false;  // DirectDraw::create() fails
  bool overlay_supported = true;  // capabilities include overlays
  bool dest_color_key = true;     // destination colour keys on overlays supported
  // Formats an overlay can be created in with back buffers (a flip chain) and
  // without.
  std::vector<PixelFormat> flip_formats{PixelFormat::Uyvy, PixelFormat::Yuy2};
  std::vector<PixelFormat> single_formats{PixelFormat::Rgb555, PixelFormat::Rgb565,
                                          PixelFormat::Uyvy, PixelFormat::Yuy2};
  int align_size_src = 0;       // source rectangle width alignment, 0 for none
  int align_boundary_dest = 0;  // destination right edge alignment, 0 for none
  int screen_width = 1024;
  int screen_height = 768;
};

// The configuration that DirectDraw objects created afterwards use: the one
// set here (tests), else section [Display] of $VQL_ROOT/simhw.ini read anew
// at each call.
void set_display_config(const DisplayConfig& cfg);
void clear_display_config();  // back to the file
DisplayConfig display_config();
// Reads section [Display] of $VQL_ROOT/simhw.ini over the defaults:
//   Fail=0  Overlay=1  DestColorKey=1  FlipFormats=UYVY,YUY2
//   SingleFormats=RGB555,RGB565,UYVY,YUY2  AlignSizeSrc=0  AlignBoundaryDest=0
DisplayConfig load_display_config();

struct DisplayCaps {
  bool overlay = false;
  bool dest_color_key_overlay = false;
  int align_size_src = 0;
  int align_boundary_dest = 0;
  int screen_width = 0;
  int screen_height = 0;
};

struct ColorKey {
  std::uint32_t low = 0;   // surface pixel values, inclusive range
  std::uint32_t high = 0;
};

class Surface {
 public:
  enum class Kind { Primary, Overlay };
  struct Impl;  // the memory and its lock state, shared by views
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  Kind kind() const { return kind_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int pitch() const { return pitch_; }
  PixelFormat format() const { return format_; }
  int back_buffers() const { return back_buffers_; }
  std::size_t size_bytes() const;
  // The first pixel: the "linear address" the kernel driver translates.
  std::uint8_t* pixels() const;
  const std::string& file_path() const;

  // Lock: the pixels and pitch, or nullptr with the reason. A second lock
  // while one is held answers SurfaceBusy; `wait` retries while the surface
  // is still drawing.
  std::uint8_t* lock(bool wait, int* pitch = nullptr, DDResult* result = nullptr);
  bool unlock();  // false when not locked
  bool is_locked() const;
  // Tests: the next n lock attempts answer StillDrawing.
  void inject_still_drawing(int n);

  // The surface's device context, for RGB surfaces (YUV surfaces have none:
  // set fails, get answers kClrInvalid).
  bool dc_set_pixel(int x, int y, std::uint32_t colorref);
  std::uint32_t dc_get_pixel(int x, int y) const;
  // The pixel value of a colour in this surface's RGB format (0 for YUV).
  std::uint32_t color_to_pixel(std::uint32_t colorref) const;
  // Fills a rectangle (clipped) with a colour, as a colour blit would.
  bool fill(const Rect& r, std::uint32_t colorref);

  std::mutex& pixel_mutex() const;

 private:
  friend class DirectDraw;
  Surface(Kind kind, int w, int h, int pitch, PixelFormat f, int back_buffers,
          std::shared_ptr<Impl> impl);
  Kind kind_;
  int width_, height_, pitch_;
  PixelFormat format_;
  int back_buffers_;
  std::shared_ptr<Impl> impl_;

 public:
  const std::shared_ptr<Impl>& impl() const { return impl_; }
};

using PixelGuard = std::lock_guard<std::mutex>;

class DirectDraw {
 public:
  // DirectDrawCreate on the default display: nullptr when the configuration
  // says it fails.
  static std::shared_ptr<DirectDraw> create();
  ~DirectDraw();
  DisplayCaps caps() const;
  // The primary surface (the screen); every primary surface in the process
  // shares the same pixels.
  std::shared_ptr<Surface> create_primary(DDResult* result = nullptr);
  // An overlay surface of w x h, pitch w x 2, in format f; back_buffers > 0
  // asks for a flip chain. nullptr with InvalidFormat when the format is not
  // accepted for that kind of creation, NoOverlay without overlay support.
  std::shared_ptr<Surface> create_overlay(int w, int h, PixelFormat f, int back_buffers,
                                          DDResult* result = nullptr);
  // Shows the overlay: the source rectangle of the overlay onto the
  // destination rectangle of the screen, where the primary holds a pixel
  // value inside the key range (or everywhere without a key).
  DDResult show_overlay(const std::shared_ptr<Surface>& overlay, const Rect& src,
                        const Rect& dst, std::optional<ColorKey> dest_key);
  DDResult hide_overlay(const std::shared_ptr<Surface>& overlay);

 private:
  DirectDraw();
  DisplayConfig cfg_;
};

// The kernel driver's translation: a linear address inside a live surface's
// pixels to its 32-bit physical address; 0 when the address is in no live
// surface. Physical addresses of different surfaces never overlap, and a
// released surface's addresses resolve to nothing.
std::uint32_t physical_address(const void* linear);

// What a processor sees at a physical address: the surface memory from
// physical + offset, with the bytes left to the end of the surface. The view
// keeps the memory alive while held, even when the surface is released.
struct PhysicalView {
  std::shared_ptr<Surface::Impl> keep;
  std::uint8_t* ptr = nullptr;
  std::size_t available = 0;          // bytes from ptr to the end of the surface
  std::size_t offset_in_surface = 0;  // ptr - first pixel
  int surface_width = 0;
  int surface_height = 0;
  int surface_pitch = 0;
  PixelFormat surface_format = PixelFormat::Unknown;
  std::mutex* pixel_mutex = nullptr;
  explicit operator bool() const { return ptr != nullptr; }
};
// Empty view when physical + offset (and `len` bytes from there) is not
// inside one live surface.
PhysicalView resolve(std::uint32_t physical, std::uint32_t offset, std::size_t len = 1);

// The processor's preview write. The preview's top-left pixel is at physical
// + offset; dst_rect is in pixels relative to that pixel (normally (0, 0,
// preview width, preview height)); rows advance by `pitch` bytes. The source
// rectangle of the I420 picture (the whole picture when src_rect is null) is
// scaled into dst_rect (nearest pixel) and written in `format`
// (PixelFormat::Unknown: the surface's own). Pixels outside the surface (its
// width, height and size) are not written. False when the address resolves
// to no surface or the arguments are unusable.
bool blit_preview(std::uint32_t physical, std::uint32_t offset, int pitch, PixelFormat format,
                  const std::uint8_t* src_yuv420, int src_w, int src_h, const Rect& dst_rect,
                  const Rect* src_rect = nullptr);

// 8-bit RGB picture, rows top to bottom, 3 bytes per pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Everything the compositor needs, in memory that is already mapped.
struct ScreenState {
  int width = 0, height = 0;
  const std::uint8_t* primary = nullptr;
  int primary_pitch = 0;
  PixelFormat primary_format = PixelFormat::Rgb565;
  const std::uint8_t* overlay = nullptr;  // null: no overlay shown
  int overlay_width = 0, overlay_height = 0, overlay_pitch = 0;
  PixelFormat overlay_format = PixelFormat::Unknown;
  Rect src, dst;
  bool key_on = false;
  ColorKey key;
};
// The primary with the shown overlay over it where the key matches.
RgbImage composite(const ScreenState& s);
// What this process's screen shows now (black when there is no primary).
RgbImage composite_screen();
// What the screen of another process shows, from its state file under
// $VQL_ROOT/simhw/surfaces (pid 0: the most recent state file of a live
// process). nullopt when there is none or its files cannot be read.
std::optional<RgbImage> composite_from_files(int pid = 0, std::string* error = nullptr);

// A window's pixels on this process's screen. A GUI toolkit draws its
// windows into its own buffers; this puts what a window drew at screen
// position (x, y) into the primary surface, as the display would have it,
// and answers what the screen shows there: the shown overlay where the
// primary now holds the destination key, the primary elsewhere. Without a
// primary in this process the window's pixels come back unchanged.
RgbImage show_window_pixels(int x, int y, const RgbImage& window);

// The state file of this process (for tests and tools).
std::string display_state_path();

// PNG files (8-bit RGB, written with zlib).
bool write_png(const std::string& path, const RgbImage& img);
std::optional<RgbImage> read_png(const std::string& path);

// YUV (BT.601, studio range) to RGB and back, as the overlay uses them.
void yuv_to_rgb(int y, int u, int v, std::uint8_t* rgb_out);
void rgb_to_yuv(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t* y, std::uint8_t* u,
                std::uint8_t* v);

}  // namespace simhw
