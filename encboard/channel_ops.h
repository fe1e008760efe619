// Channel operations of the encoder-board library: one camera channel per
// processor, addressed by its channel handle (processor index + 1). Every
// setting is a store into the channel's shared block, sometimes followed by a
// request bit, and a copy in the processor record where a restart must
// restore it.
//
// Results: 0 done; -19 the handle is 0, outside the table or its processor is
// not running; -1 refused; -2 an empty rectangle. The byte-valued operations
// answer 1 for an unusable handle.
#pragma once
#include <cstdint>

namespace encboard {

inline constexpr int32_t kErrChannelNotOpen = -19;  // ErrChannelNotOpen
inline constexpr int32_t kErrRefused = -1;
inline constexpr int32_t kErrEmptyRect = -2;

// Video standard codes reported by GetVideoPara.
inline constexpr uint32_t kStdCodePal = 2;
inline constexpr uint32_t kStdCodeNtsc = 1;
inline constexpr uint32_t kStdCodeSecam = 4;
inline constexpr uint32_t kStdCodeUnknown = 0x80000000u;

// Largest zoom rectangle (D1 pixels).
inline constexpr int32_t kZoomMaxX = 704;
inline constexpr int32_t kZoomMaxY = 576;

// A rectangle as callers pass it: left, top, right, bottom.
struct ChannelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// A zoom rectangle as both builds take it: left and top are raised to 0,
// right and bottom lowered to kZoomMaxX and kZoomMaxY, and only then are the
// corners put in order (so a left beyond the picture ends up as the right).
// False when a side has no length after the clamp; `r` is then left as
// clamped and must not be used.
bool clamp_zoom_rect(ChannelRect& r);

}  // namespace encboard
