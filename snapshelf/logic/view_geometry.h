// The large view's picture placement: natural size, centring, zooming about
// the pressed point and dragging, in the view's pixel coordinates.
#pragma once

namespace snapshelf {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The picture at (w, h) centred in a view of (vw, vh).
Rect Centred(int w, int h, int vw, int vh);
// The largest side a zoomed picture may reach: a step that would pass it
// leaves the picture as it is (positions and sizes stay well inside int).
inline constexpr int kMaxZoomedSide = 1000000;
// One zoom step: factor 1.1 in, 1/1.1 out. When the picture exceeds the view
// in both directions the pressed point (x, y) stays under the mouse; else the
// picture is centred.
Rect Zoom(const Rect& pic, bool in, int x, int y, int vw, int vh);
// Dragging from the press: the picture follows the mouse but keeps covering
// the view; when it is no larger than the view in some direction it is
// centred instead.
Rect Drag(const Rect& pic, int start_left, int start_top, int press_x, int press_y, int x, int y, int vw, int vh);

}  // namespace snapshelf
