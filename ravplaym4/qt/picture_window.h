// The player library's window display for Qt programs: a widget that shows a
// port's pictures stretched over it, and the display that draws into the
// widget registered for the window handle given to Rav_PlayM4_Play. The
// emulated overlay fills the widget with the colour key and shows the
// picture over it.
#pragma once
#include <QImage>
#include <QMutex>
#include <QWidget>
#include <cstdint>

#include "ravplaym4/ravplaym4.h"

namespace ravplay::qt {

class PictureWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PictureWindow(QWidget* parent = nullptr);
  // From any thread: the picture is shown at the widget's next paint.
  void present(const QImage& picture, bool overlay, uint32_t color_key);
  QImage picture() const;
  uint64_t presented() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  mutable QMutex mu_;
  QImage picture_;
  bool overlay_ = false;
  uint32_t color_key_ = 0;
  uint64_t presented_ = 0;
};

// Ports that play into `window` draw on `widget` until it is unregistered
// (before the widget is destroyed). The first registration installs the
// window display in the library of this process.
void register_window(PLAYM4_HWND window, PictureWindow* widget);
void unregister_window(PLAYM4_HWND window);

// A picture of the port's display formats as a Qt image: format 1 (U Y V Y,
// rows from the top) or 7 (B G R 0, bottom row first).
QImage to_image(const uint8_t* data, int32_t width, int32_t height, int32_t format);

}  // namespace ravplay::qt
