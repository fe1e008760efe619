/*
 * Computes the picture's rectangle in the view after each zoom or drag step, with Centred as the
 * fallback of both when the picture does not exceed the view both ways.
 */
#include "snapshelf/logic/view_geometry.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace snapshelf {

namespace {
// Rounds half to even, as the picture sizes and places have always been rounded.
int round_even(double v) {
  const int old = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  std::fesetround(old);
  return int(r);
}
}  // namespace

Rect Centred(int w, int h, int vw, int vh) { return Rect{(vw - w) / 2, (vh - h) / 2, w, h}; }

Rect Zoom(const Rect& pic, bool in, int x, int y, int vw, int vh) {
  const double f = in ? 1.1 : 1.0 / 1.1;
  if (in && (pic.width * f > kMaxZoomedSide || pic.height * f > kMaxZoomedSide)) return pic;
  // 352 by 288 zooms in to 387 by 317; the floor of 1 keeps repeated zooming out from reaching
  // size zero.
  const int w = std::max(1, round_even(pic.width * f));
  const int h = std::max(1, round_even(pic.height * f));
  if (h > vh && w > vw)
    return Rect{round_even(x - f * (x - pic.left)), round_even(y - f * (y - pic.top)), w, h};
  return Centred(w, h, vw, vh);
}

Rect Drag(const Rect& pic, int start_left, int start_top, int press_x, int press_y, int x, int y, int vw, int vh) {
  // Past this check both lower limits below are negative, as std::clamp needs a low bound no
  // greater than 0 here.
  if (vh >= pic.height || vw >= pic.width) return Centred(pic.width, pic.height, vw, vh);
  Rect r = pic;
  r.top = std::clamp(start_top + (y - press_y), vh - pic.height, 0);
  r.left = std::clamp(start_left + (x - press_x), vw - pic.width, 0);
  return r;
}

}  // namespace snapshelf
