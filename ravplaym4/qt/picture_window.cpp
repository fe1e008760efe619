/*
 * Shows a port's pictures in Qt widgets that are registered under window handles. register_window
 * must come before a display is made for a handle, since the factory it installs gives null for an
 * unknown one. A drawn picture is converted to a QImage on the calling thread, then passed to the
 * widget found under g_mu. The widget keeps it under its own mutex and repaints later from its
 * event loop.
 */
#include "ravplaym4/qt/picture_window.h"

#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <map>
#include <mutex>

#include "ravplaym4/outputs.h"

namespace ravplay::qt {

namespace {

inline uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

std::mutex g_mu;
// Doesn't own the widgets: an entry turns null when its widget is destroyed, so lookups test both
// the entry and the pointer.
std::map<PLAYM4_HWND, QPointer<PictureWindow>> g_windows;

class WindowDisplay : public DisplaySink {
 public:
  explicit WindowDisplay(PLAYM4_HWND window) : window_(window) {}
  bool create_surface(int32_t width, int32_t height, int32_t format) override {
    width_ = width;
    height_ = height;
    format_ = format;
    overlay_ = false;
    return width > 0 && height > 0;
  }
  bool create_overlay(int32_t width, int32_t height, uint32_t color_key) override {
    width_ = width;
    height_ = height;
    format_ = 1;
    overlay_ = true;
    color_key_ = color_key;
    return width > 0 && height > 0;
  }
  bool draw(const uint8_t* data, size_t size) override {
    const size_t need = size_t(width_) * height_ * (format_ == 7 ? 4 : 2);
    if (!data || size < need) return false;
    // The converted copy lets redraw() show the picture again without the caller's buffer.
    last_ = to_image(data, width_, height_, format_);
    return show();
  }
  int redraw() override {
    if (last_.isNull()) return 2;
    return show() ? 0 : 2;
  }

 private:
  // Looks the widget up on each call and holds g_mu through present(), so unregister_window waits
  // for a picture being handed over.
  bool show() {
    std::lock_guard lk(g_mu);
    auto it = g_windows.find(window_);
    if (it == g_windows.end() || !it->second) return false;
    it->second->present(last_, overlay_, color_key_);
    return true;
  }

  PLAYM4_HWND window_;
  int32_t width_ = 0, height_ = 0, format_ = 7;
  bool overlay_ = false;
  uint32_t color_key_ = 0;
  QImage last_;
};

void install_factory() {
  set_window_display_factory([](PLAYM4_HWND window, uint32_t) -> std::unique_ptr<DisplaySink> {
    std::lock_guard lk(g_mu);
    auto it = g_windows.find(window);
    if (it == g_windows.end() || !it->second) return nullptr;
    return std::make_unique<WindowDisplay>(window);
  });
}

}  // namespace

QImage to_image(const uint8_t* data, int32_t width, int32_t height, int32_t format) {
  QImage img(width, height, QImage::Format_RGB32);
  for (int32_t r = 0; r < height; ++r) {
    auto* out = reinterpret_cast<uint32_t*>(img.scanLine(r));
    if (format == 7) {
      // RGB rows are stored bottom first: with height 288, output row 0 reads stored row 287.
      const uint8_t* row = data + size_t(height - 1 - r) * width * 4;
      for (int32_t c = 0; c < width; ++c) {
        out[c] = 0xFF000000u | uint32_t(row[c * 4 + 2]) << 16 | uint32_t(row[c * 4 + 1]) << 8 |
                 row[c * 4];
      }
    } else {
      const uint8_t* row = data + size_t(r) * width * 2;
      for (int32_t c = 0; c + 1 < width; c += 2) {
        const int u = row[c * 2] - 128, v = row[c * 2 + 2] - 128;
        for (int k = 0; k < 2; ++k) {
          // Fixed-point video-range conversion, scaled by 256: with u and v 0, Y 235 gives (298 *
          // 219 + 128) >> 8 = 255 and Y 16 gives 0.
          const int y = 298 * (row[c * 2 + 1 + 2 * k] - 16);
          out[c + k] = 0xFF000000u | uint32_t(clamp8((y + 409 * v + 128) >> 8)) << 16 |
                       uint32_t(clamp8((y - 100 * u - 208 * v + 128) >> 8)) << 8 |
                       clamp8((y + 516 * u + 128) >> 8);
        }
      }
    }
  }
  return img;
}

PictureWindow::PictureWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureWindow::present(const QImage& picture, bool overlay, uint32_t color_key) {
  {
    QMutexLocker lk(&mu_);
    picture_ = picture;
    overlay_ = overlay;
    color_key_ = color_key;
    ++presented_;
  }
  // Widgets may be updated only on their own thread, so the repaint is queued there.
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

QImage PictureWindow::picture() const {
  QMutexLocker lk(&mu_);
  return picture_;
}

uint64_t PictureWindow::presented() const {
  QMutexLocker lk(&mu_);
  return presented_;
}

void PictureWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QMutexLocker lk(&mu_);
  // The opaque-paint attribute stops Qt clearing the background, so the whole area is filled here
  // first.
  painter.fillRect(rect(), overlay_ ? QColor::fromRgb(color_key_ & 0xFFFFFF) : QColor(Qt::black));
  if (!picture_.isNull()) painter.drawImage(rect(), picture_);
}

void register_window(PLAYM4_HWND window, PictureWindow* widget) {
  static std::once_flag installed;
  std::call_once(installed, install_factory);
  std::lock_guard lk(g_mu);
  g_windows[window] = widget;
}

void unregister_window(PLAYM4_HWND window) {
  std::lock_guard lk(g_mu);
  g_windows.erase(window);
}

}  // namespace ravplay::qt
