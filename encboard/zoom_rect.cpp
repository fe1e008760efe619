/*
 * Limits left and top from below and right and bottom from above, refuses an empty result, then
 * swaps reversed edges into order.
 */
#include <algorithm>

#include "encboard/channel_ops.h"

namespace encboard {

bool clamp_zoom_rect(ChannelRect& r) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, kZoomMaxX);
  r.bottom = std::min(r.bottom, kZoomMaxY);
  if (r.left == r.right || r.top == r.bottom) return false;
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return true;
}

}  // namespace encboard
