// What the desktop test layer's parts share of Xlib: the X connection kept
// as a void* in the public headers, property reads, a window's place on the
// screen, and the step of every poll. Only the layer's own .cpp files
// include it, after their Qt headers: Xlib's macros (None, Status, Bool...)
// would clash with Qt's names.
#pragma once
#include <QRect>
#include <chrono>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vqltest::desktop_x11 {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(20);

inline Display* D(void* p) { return static_cast<Display*>(p); }

inline std::vector<unsigned long> long_property(Display* d, Window w, Atom prop, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (format == 32) {
      const auto* v = reinterpret_cast<const unsigned long*>(data);  // Xlib hands longs
      out.assign(v, v + n);
    }
    XFree(data);
  }
  return out;
}

inline std::string string_property(Display* d, Window w, Atom prop, Atom type) {
  std::string out;
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 65536, False, type, &actual, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<const char*>(data), n);
    XFree(data);
  }
  return out;
}


inline QRect window_rect(Display* d, Window root, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return {};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
  return QRect(x, y, a.width, a.height);
}

}  // namespace vqltest::desktop_x11
