// The volume dialog (a vertical slider over the wave-out volume) and the
// utility form (the settings programs, housekeeping, about).
#pragma once
#include <QDialog>
#include <QWidget>

#include "recstation/app/volume_utility.h"
#include "recstation/dialogs/dialog_common.h"

class QSlider;

namespace rec::ui {

class VolumeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit VolumeDialog(QWidget* parent = nullptr);
  QSlider* slider() const { return slider_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QSlider* slider_ = nullptr;
};

class UtilityForm : public QDialog {
  Q_OBJECT

 public:
  UtilityForm(const RecorderServices& services, QWidget* parent = nullptr);
  UtilityActions& actions() { return actions_; }
  // 1 camera settings, 2 recording settings, 3 option settings, 4
  // housekeeping, 5 about, 6 close.
  QPushButton* button(int which) const { return buttons_[size_t(which - 1)]; }
  // Every way the form closes (its Close button, Esc, the window's close
  // button) writes the closing journal line first.
  void done(int r) override;

 protected:
  void showEvent(QShowEvent* e) override;
  bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

 private:
  // Whether the form is in the stay-on-top layer now.
  void stay_on_top(bool on);
  UtilityActions actions_;
  std::array<QPushButton*, 6> buttons_{};
};

}  // namespace rec::ui
