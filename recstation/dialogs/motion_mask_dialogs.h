// A camera's motion dialog and mask dialog: both sit at the right edge of
// the screen, stay on top and cannot be moved; they edit the camera's
// settings while the operator paints cells on its pane, and send and save
// them when they close.
#pragma once
#include <QDialog>
#include <memory>

#include "recstation/app/motion_mask.h"
#include "recstation/dialogs/dialog_common.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace rec::ui {

// What both dialogs share: a camera's dialog that stays on top, headed by the
// camera's title panel and closed by its Close button.
class CameraSideDialog : public QDialog {
  Q_OBJECT

 public:
  QPushButton* close_button() const { return close_; }
  QLabel* title_panel() const { return title_; }
  // Esc closes the dialog as every other way does: through its closing
  // steps (a plain QDialog would hide it and skip its close event).
  void reject() override { close(); }

 protected:
  explicit CameraSideDialog(QWidget* parent);
  // The dialog's name, its camera as the "tag" property, the hint font and
  // the caption (text `caption`).
  void name_dialog(const char* object_name, int camera, int caption);
  // The column of controls, begun with the camera label and the title panel.
  QVBoxLayout* begin_column();
  // The Close button at the foot of the column.
  void end_column(QVBoxLayout* column);
  // A close is accepted once the settings are saved; otherwise the operator
  // is told `failure` and the dialog stays open.
  void settle_close(QCloseEvent* e, bool saved, const QString& failure);
  // Each showing stands the dialog in the top right corner of the recorder's
  // screen; it keeps that place while it is shown.
  void place_at_the_right_edge();
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

  QLabel* title_ = nullptr;
  QPushButton* close_ = nullptr;
  bool loading_ = false;
};

class MotionDialog : public CameraSideDialog {
  Q_OBJECT

 public:
  MotionDialog(const RecorderServices& services, int camera, QWidget* parent = nullptr);
  ~MotionDialog() override;
  MotionSetupEditor& editor() { return *editor_; }
  int camera() const { return editor_->camera(); }

  QCheckBox* switch_box() const { return switch_; }
  QRadioButton* radio(int k) const { return radios_[size_t(k - 1)]; }
  QRadioButton* always_show() const { return always_; }
  QRadioButton* no_show() const { return never_; }
  QSpinBox* sensitivity() const { return sensitivity_; }
  QSpinBox* interval() const { return interval_; }
  QSpinBox* hold_time() const { return hold_; }
  QPushButton* select_all() const { return select_all_; }
  QPushButton* erase_all() const { return erase_all_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  std::unique_ptr<MotionSetupEditor> editor_;
  QCheckBox* switch_ = nullptr;
  std::array<QRadioButton*, 3> radios_{};
  QRadioButton* always_ = nullptr;
  QRadioButton* never_ = nullptr;
  QSpinBox* sensitivity_ = nullptr;
  QSpinBox* interval_ = nullptr;
  QSpinBox* hold_ = nullptr;
  QPushButton* select_all_ = nullptr;
  QPushButton* erase_all_ = nullptr;
};

class MaskDialog : public CameraSideDialog {
  Q_OBJECT

 public:
  MaskDialog(const RecorderServices& services, int camera, QWidget* parent = nullptr);
  ~MaskDialog() override;
  MaskEditor& editor() { return *editor_; }
  int camera() const { return editor_->camera(); }

  QCheckBox* enable_box() const { return enable_; }
  QCheckBox* record_box() const { return record_; }
  QComboBox* colour_box() const { return colour_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void select_colour(uint32_t colour);

  std::unique_ptr<MaskEditor> editor_;
  QCheckBox* enable_ = nullptr;
  QCheckBox* record_ = nullptr;
  QComboBox* colour_ = nullptr;
};

}  // namespace rec::ui
