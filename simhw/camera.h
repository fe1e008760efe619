// The simulated cameras: one picture source per channel that the processor
// programs capture from. A source renders planar YUV 4:2:0 (I420: Y plane,
// then U, then V, each chroma plane half the width and half the height) at
// whatever size the processor asks for: CIF 352x288, NTSC 352x240, D1 704x576
// or 704x480, rotated 288x352 or 240x352, or any other even size.
//
// Sources:
//  - "pattern": colour bars with a fixed fine texture (so the encoder has work
//    on every picture), a dark band across the upper part of the picture in
//    which a bright square moves left to right (object_rect() says where, so
//    tests can predict where motion is), and a burnt-in box near the bottom
//    right corner holding the channel number, a frame counter and a clock
//    (read back with read_burnt_in_counter() and friends, also from a decoded
//    picture);
//  - "yuv:<path>" or "yuv:<W>x<H>:<path>": a raw I420 file of pictures of that
//    size (352x288 when not given) played in a loop, scaled to the size asked,
//    with the same burnt-in box;
//  - "none": no signal at all (a flat blue picture, the same as the fault).
//
// Everything is deterministic for a given channel, source and frame number:
// the clock is derived from the frame number, never from the wall clock.
// A Camera may be rendered from several threads at once.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace simhw {

// Pixel rectangle, right and bottom exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Bytes of one I420 picture of w x h (w and h even).
constexpr std::size_t i420_size(int w, int h) {
  return static_cast<std::size_t>(w) * h + 2 * (static_cast<std::size_t>(w / 2) * (h / 2));
}

// The flat picture shown when there is no signal: blue.
inline constexpr std::uint8_t kNoSignalY = 41, kNoSignalU = 240, kNoSignalV = 110;

struct CameraConfig {
  int channel = 0;                  // any number; shown in the burnt-in box (mod 100)
  std::string source = "pattern";   // "pattern", "yuv:[WxH:]path", "none"
  int fps = 25;                     // pictures per second of the clock (25 PAL, 30 NTSC)
  int clock_start = 0;              // clock at frame 0, seconds after midnight
  bool burn_in = true;              // draw the channel/counter/clock box
};

class Camera {
 public:
  explicit Camera(CameraConfig cfg);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  const CameraConfig& config() const { return cfg_; }
  // False when a "yuv:" source could not be opened or holds no whole picture;
  // such a camera shows no signal.
  bool source_ok() const;

  // Renders picture number `frame` at w x h into out (i420_size(w, h) bytes).
  // w and h must be even and at least 2; returns false (out untouched) else.
  bool render(std::uint64_t frame, int w, int h, std::uint8_t* out) const;

  // Where the moving square is in picture `frame` at w x h (pattern source;
  // an empty rectangle for other sources and while there is no signal).
  Rect object_rect(std::uint64_t frame, int w, int h) const;

  // The no-signal fault: while set, render() gives the flat blue picture.
  void set_no_signal(bool on) { no_signal_.store(on, std::memory_order_relaxed); }
  bool no_signal() const;
  // A still scene: while set, the square stands where it was in picture 0
  // (the burnt-in box still changes).
  void set_still(bool on) { still_.store(on, std::memory_order_relaxed); }
  bool still() const { return still_.load(std::memory_order_relaxed); }

  // The clock shown on picture `frame`, seconds after midnight.
  int clock_seconds(std::uint64_t frame) const;

 private:
  struct Impl;
  CameraConfig cfg_;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> no_signal_{false};
  std::atomic<bool> still_{false};
};

// The box that holds the burnt-in channel, counter and clock at w x h (empty
// when the picture is too small for it). Its content changes on every picture,
// so motion detection sees motion there too.
Rect burnt_in_rect(int w, int h);

// Reads the frame counter from the luma plane of a picture of w x h (pitch w)
// that a Camera rendered, possibly after lossy coding. -1 when unreadable.
std::int64_t read_burnt_in_counter(const std::uint8_t* y, int w, int h);
// The channel number (0-99) and the clock (seconds after midnight), likewise.
int read_burnt_in_channel(const std::uint8_t* y, int w, int h);
int read_burnt_in_clock(const std::uint8_t* y, int w, int h);

}  // namespace simhw
