// The picture quality dialog: a card's five video input values on scroll
// bars with number labels and edits, the temporary-set buttons "0".."4",
// the night switch and window, the day/night toggle, OK and Cancel.
#pragma once
#include <QDialog>
#include <array>
#include <memory>

#include "recstation/app/picture_quality.h"
#include "recstation/dialogs/dialog_common.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollBar;
class QTimeEdit;

namespace rec::ui {

class QualityDialog : public QDialog {
  Q_OBJECT

 public:
  QualityDialog(const RecorderServices& services, QWidget* parent = nullptr);
  ~QualityDialog() override;

  PictureQualityEditor& editor() { return *editor_; }
  // In the order of QualityItem: brightness, contrast, hue, chroma U, V.
  QScrollBar* bar(QualityItem item) const { return bars_[size_t(item)]; }
  QLineEdit* edit(QualityItem item) const { return edits_[size_t(item)]; }
  QLabel* number_label(QualityItem item) const { return labels_[size_t(item)]; }
  PressButton* temp_button(int i) const { return temp_[size_t(i)]; }
  QComboBox* card_box() const { return card_box_; }
  QCheckBox* night_box() const { return night_box_; }
  QTimeEdit* picker(int tag) const { return tag == 1 ? start_ : end_; }
  QPushButton* toggle() const { return toggle_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }
  // Esc closes the dialog like its window's close button: as Cancel.
  void reject() override { close(); }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void card_changed();
  void bar_changed(QualityItem item, int value);
  void show_values(const PictureValues& v);
  void show_position(QualityItem item, int value);
  void temp_pressed(int i, Qt::MouseButton b);
  void refresh_temp_captions();
  void ok_clicked();
  void cancel_clicked();

  std::unique_ptr<PictureQualityEditor> editor_;
  std::array<QScrollBar*, 5> bars_{};
  std::array<QLabel*, 5> labels_{};
  std::array<QLineEdit*, 5> edits_{};
  std::array<PressButton*, 5> temp_{};
  QComboBox* card_box_ = nullptr;
  QCheckBox* night_box_ = nullptr;
  QTimeEdit* start_ = nullptr;
  QTimeEdit* end_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool loading_ = false;
  bool settled_ = false;  // OK or Cancel has run
};

}  // namespace rec::ui
