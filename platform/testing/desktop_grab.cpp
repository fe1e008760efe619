// What the screen shows: the whole screen, a rectangle of it, a window.
#include "platform/testing/desktop.h"

// Xlib last: its macros (None, Status, Bool...) would clash with Qt's names.
#include "platform/testing/desktop_x11.h"

namespace vqltest {

using namespace desktop_x11;

QImage Desktop::grab() const { return grab(QRect(0, 0, width_, height_)); }

// The wanted rectangle is cut to the screen first, so the image can be smaller than asked for:
// from x -10 and 100 wide, 90 columns remain and column 0 is screen x 0. The image is null without
// a display, when nothing is left, or when X returns no image.
QImage Desktop::grab(const QRect& want) const {
  if (!dpy_) return {};
  const QRect r = want.intersected(QRect(0, 0, width_, height_));
  if (r.isEmpty()) return {};
  Display* d = D(dpy_);
  XImage* xi = XGetImage(d, root_, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap);
  if (!xi) return {};
  QImage img(r.width(), r.height(), QImage::Format_RGB32);
  // In this layout a pixel already has QRgb's order and only needs its alpha set; other layouts
  // are read pixel by pixel through the masks.
  const bool plain = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 &&
                     xi->blue_mask == 0xff && xi->byte_order == LSBFirst;
  for (int y = 0; y < r.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    if (plain) {
      const auto* src = reinterpret_cast<const uint32_t*>(xi->data + size_t(y) * xi->bytes_per_line);
      for (int x = 0; x < r.width(); ++x) line[x] = 0xff000000u | src[x];
    } else {
      for (int x = 0; x < r.width(); ++x) {
        const unsigned long p = XGetPixel(xi, x, y);
        auto chan = [&](unsigned long mask) {
          // An empty mask would keep the shift loop below from ending.
          if (!mask) return 0;
          int shift = 0;
          while (!((mask >> shift) & 1)) ++shift;
          // Scales a channel to 0..255: for mask 0xf800 the shift is 11 and `top` 31, so 31
          // becomes 255 and 16 becomes 131.
          const unsigned long v = (p & mask) >> shift, top = mask >> shift;
          return int(v * 255 / top);
        };
        line[x] = qRgb(chan(xi->red_mask), chan(xi->green_mask), chan(xi->blue_mask));
      }
    }
  }
  XDestroyImage(xi);
  return img;
}

// Reads the window's place on the screen, so whatever covers the window is in the picture too.
QImage Desktop::grab(XWindow w, bool with_frame) const {
  const WindowState s = state(w);
  if (!s.exists) return {};
  return grab(with_frame ? s.frame : s.client);
}

}  // namespace vqltest
