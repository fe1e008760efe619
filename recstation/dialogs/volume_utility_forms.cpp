#include "recstation/dialogs/volume_utility_forms.h"

#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

#include <QLabel>
#include <QPainter>
#include <QSlider>

#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/state/shared_routines.h"

namespace rec::ui {
namespace {

QPointer<VolumeDialog> g_volume;

// The narrow wedge beside the slider: wide at the top (loud), a point at the
// bottom.
class Wedge : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(Qt::white);
    p.drawLine(0, 0, 10, 0);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(10, 0, 10, 140);
    p.setPen(Qt::white);
    p.drawLine(10, 140, 0, 0);
  }
};

void centre_over(QWidget* w, QWidget* over) {
  if (over) centre_over_recorder(w, over);
}

}  // namespace

VolumeDialog::VolumeDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("VolumeSetFrm");
  plat::qt::ask_frame_buttons(this, plat::qt::FrameButtons::CloseOnly);
  setAttribute(Qt::WA_DeleteOnClose);
  take_hint_font(this);
  setWindowTitle(text_no(50));
  setFixedSize(110, 190);
  auto* wedge = new Wedge(this);
  wedge->setObjectName("PaintBox1");
  wedge->setGeometry(12, 14, 23, 175);
  slider_ = new QSlider(Qt::Vertical, this);
  slider_->setObjectName("TrackBar1");
  slider_->setGeometry(40, 12, 35, 140);
  slider_->setRange(kVolumeSliderMin, kVolumeSliderMax);
  // The top of the slider is its minimum.
  slider_->setInvertedAppearance(true);
  slider_->setInvertedControls(true);
  slider_->setTickPosition(QSlider::NoTicks);
  slider_->setProperty("tag", kVolumeSliderTag);
  auto* label = new QLabel(text_no(205), this);
  label->setGeometry(45, 160, 60, 16);
  connect(slider_, &QSlider::valueChanged, this, [this](int p) {
    if (sender() && sender()->property("tag").toInt() == kVolumeSliderTag) SetWaveOutVolume(VolumeOfSlider(p));
  });
}

void VolumeDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Opening changes nothing: the slider takes the volume without writing it.
  const QSignalBlocker block(slider_);
  slider_->setValue(VolumeSliderPosition(GetWaveOutVolume()));
}

VolumeDialog* OpenVolumeDialog(const RecorderServices&, QWidget* parent) {
  if (!g_volume) {
    g_volume = new VolumeDialog(parent);
    centre_over(g_volume, parent);
  }
  g_volume->show();
  g_volume->raise();
  return g_volume;
}

VolumeDialog* volume_dialog() { return g_volume; }

// ---- Utility form ----

UtilityForm::UtilityForm(const RecorderServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      actions_(services) {
  setObjectName("UtilityFrm");
  plat::qt::ask_frame_buttons(this, plat::qt::FrameButtons::None);
  take_hint_font(this);
  setWindowTitle(text_no(4));
  setFixedSize(220, 6 * 36 + 14);
  static constexpr int kTexts[] = {18, 20, 21, 19, 22, 23};
  static constexpr const char* kNames[] = {"CameraSetBtn", "RecordSetBtn", "OptionSetBtn",
                                           "HousekeepingBtn", "AboutBtn", "CloseBtn"};
  for (int i = 0; i < 6; ++i) {
    auto* b = new QPushButton(text_no(kTexts[i]), this);
    b->setObjectName(kNames[i]);
    QFont f = b->font();
    f.setPointSize(12);
    b->setFont(f);
    b->setGeometry(10, 8 + i * 36, 200, 30);
    buttons_[size_t(i)] = b;
  }
  // A program started from the form comes up in front of it: the form steps
  // out of the stay-on-top layer until it has the keyboard again.
  connect(buttons_[0], &QPushButton::clicked, this, [this] {
    if (actions_.StartSettings(kCameraSettings)) stay_on_top(false);
  });
  connect(buttons_[1], &QPushButton::clicked, this, [this] {
    if (actions_.StartSettings(kRecordingSettings)) stay_on_top(false);
  });
  connect(buttons_[2], &QPushButton::clicked, this, [this] {
    if (actions_.StartSettings(kOptionSettings)) stay_on_top(false);
  });
  connect(buttons_[3], &QPushButton::clicked, this, [this] {
    if (actions_.StartHousekeeping()) stay_on_top(false);
  });
  connect(buttons_[4], &QPushButton::clicked, this, [this] {
    show_message(QString::fromStdString(actions_.About()), text_no(22), plat::MB_OK | plat::MB_ICONINFORMATION);
  });
  connect(buttons_[5], &QPushButton::clicked, this, [this] { accept(); });
  // Never above another program's window that has the keyboard, nor above
  // its message boxes: while another program is active (Alt+Tab, a click
  // on it) the form is out of the stay-on-top layer; it is back on top when
  // the user comes back to the recorder (see nativeEvent).
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive && isVisible()) stay_on_top(false);
  });
}

// The form belongs to no window of the recorder (see CreateUtilityForm),
// not even to the one that was active when it opened.
void UtilityForm::showEvent(QShowEvent* e) {
  if (QWindow* w = windowHandle()) w->setTransientParent(nullptr);
  stay_on_top(true);
  QDialog::showEvent(e);
}

// Back on top whenever the user comes back to it: the window manager gives
// it the keyboard (a click on it, or on the recorder's window, whose focus
// the modal form takes). The server's focus event itself is looked at: the
// toolkit reports no change of its active window when the focus comes back
// soon after it left.
bool UtilityForm::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
  if (type == "xcb_generic_event_t" && message) {
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7f) == XCB_FOCUS_IN) {
      const auto* in = static_cast<const xcb_focus_in_event_t*>(message);
      if (in->detail != XCB_NOTIFY_DETAIL_POINTER && in->detail != XCB_NOTIFY_DETAIL_POINTER_ROOT &&
          in->detail != XCB_NOTIFY_DETAIL_NONE)
        stay_on_top(true);
    }
  }
  return QDialog::nativeEvent(type, message, result);
}

void UtilityForm::stay_on_top(bool on) { plat::qt::keep_above(this, on); }

void UtilityForm::done(int r) {
  actions_.Closing();
  QDialog::done(r);
}

UtilityForm* CreateUtilityForm(const RecorderServices& services, QWidget* over) {
  auto* f = new UtilityForm(services, nullptr);
  centre_over(f, over);
  return f;
}

int ShowUtilityForm(UtilityForm* form) {
  if (!form) return 0;
  form->actions().Opening();
  return form->exec();
}

}  // namespace rec::ui
