// The photo manager's window (TForm1): five thumbnails at a time at the left,
// the selected photo in a large view that zooms and moves, the camera and
// time filters, save-as, delete and the printed report. Its platform window
// of class "KZC_SNAPSHELF" lets the recorder find and close it.
#pragma once
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "platform/messages.h"
#include "snapshelf/logic/photo_list.h"
#include "snapshelf/logic/view_geometry.h"
#include "snapshelf/ui/report.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QTimeEdit;
class QToolBar;
class QToolButton;
class QPrinter;

namespace snapshelf::ui {

inline constexpr const char* kWindowClass = "KZC_SNAPSHELF";
inline constexpr uint32_t WM_WAKE_INSTANCE = 0x0500;
// The thumbnails' left edge and the large view's, and the gap kept between
// a thumbnail's labels and the view.
inline constexpr int kSlotLeft = 15;
inline constexpr int kViewLeft = 137;
inline constexpr int kColumnGap = 1;
// The selection frame surrounds the selected thumbnail with both its labels:
// it spans the thumbnails' column, from kFrameLeft to the gap before the
// view, and its border (kFrameBorder wide) lies outside the labels, which
// keep within it.
inline constexpr int kFrameLeft = kSlotLeft - 5;
inline constexpr int kFrameBorder = 2;
inline constexpr int kLabelLeft = kFrameLeft + kFrameBorder;
inline constexpr int kLabelRight = kViewLeft - kColumnGap - kFrameBorder;  // past the labels' last column

// The desktop's dialogs the window asks: the save name and the printer.
class Prompts {
 public:
  virtual ~Prompts() = default;
  // A host file name for the copy, or "" when the user cancels.
  virtual QString AskSaveName(QWidget* parent) = 0;
  virtual bool PrinterInstalled() = 0;
  // The print dialog; true when the user confirms printing on printer.
  virtual bool AskPrint(QWidget* parent, QPrinter& printer) = 0;
  // The report's preview; paint draws the report on the printer it gets.
  virtual void ShowPreview(QWidget* parent, QPrinter& printer, const std::function<void(QPrinter*)>& paint) = 0;
  virtual void AskPageSetup(QWidget* parent, QPrinter& printer) = 0;
};

// The dialogs of Qt: file dialog, printer list, print, preview and page set-up.
class DesktopPrompts final : public Prompts {
 public:
  QString AskSaveName(QWidget* parent) override;
  bool PrinterInstalled() override;
  bool AskPrint(QWidget* parent, QPrinter& printer) override;
  void ShowPreview(QWidget* parent, QPrinter& printer, const std::function<void(QPrinter*)>& paint) override;
  void AskPageSetup(QWidget* parent, QPrinter& printer) override;
};

class ViewArea;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  TForm1(std::string folder, Prompts& prompts, QWidget* parent = nullptr);
  ~TForm1() override;

  PhotoList& photos() { return list_; }
  plat::Hwnd Handle() const { return hwnd_; }
  int view_mode() const { return mode_; }
  // The large picture's place in the view, and the view's size.
  Rect picture_rect() const { return pic_; }
  QSize view_size() const;
  QWidget* view() const;
  QLabel* large_image() const { return image1_; }
  QFrame* selection_frame() const { return shape1_; }
  QFrame* slot_panel(int i) const { return slots_[size_t(i)].panel; }
  QLabel* slot_image(int i) const { return slots_[size_t(i)].image; }
  QLabel* slot_title(int i) const { return slots_[size_t(i)].title; }
  QLabel* slot_time(int i) const { return slots_[size_t(i)].time; }
  QFrame* large_panel() const { return panel1_; }

  // Toolbar and menu handlers.
  void ToolButton1Click();   // previous page
  void ToolButton8Click();   // next page
  void ToolButton9Click();   // previous photo
  void ToolButton10Click();  // next photo
  void ToolButton2Click();   // zoom in
  void ToolButton6Click();   // zoom out
  void ToolButton7Click();   // restore
  void ToolButton11Click();  // move
  void ToolButton3Click();   // save
  void ToolButton12Click();  // delete
  void ToolButton4Click();   // print
  void V1Click();            // print preview
  void R1Click();            // print setup
  void OnMiniatureImageClick(int slot);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  friend class ViewArea;
  struct SlotWidgets {
    QFrame* panel = nullptr;
    QLabel* image = nullptr;
    QLabel* title = nullptr;
    QLabel* time = nullptr;
  };
  void build_controls();
  void build_slots();
  void fit_to_client();
  void AssignMiniature();  // shows the page and the selected photo, centred
  void place_frame();
  void fit_slot_label(QLabel* label, const QString& text);
  // The large view after a photo step.
  void show_step(PhotoList::Step step);
  void load_large(bool centre);
  void apply_pic();
  void FilterChanged();
  void enable_filters();
  void view_press(QPoint at);
  void view_move(QPoint at);
  void view_release();
  ReportValues selected_report() const;

  PhotoList list_;
  Prompts& prompts_;
  plat::Hwnd hwnd_ = 0;
  bool created_ = false;
  // The recorder's close was taken and closed the window. A close is taken
  // before the messages already waiting, so a second start's wake can come
  // after it: that wake must not show the closed window again, which would
  // keep the program running.
  bool closed_by_message_ = false;
  bool report_available_ = true;
  std::array<SlotWidgets, kSlots> slots_;
  QFrame* shape1_ = nullptr;
  QToolBar* bar_ = nullptr;
  QFrame* panel1_ = nullptr;
  QLabel* image1_ = nullptr;
  ViewArea* image2_ = nullptr;
  QImage large_;
  Rect pic_;
  int mode_ = 0;
  bool dragging_ = false;
  QPoint press_;
  int press_left_ = 0, press_top_ = 0;
  QCursor zoom_in_cursor_, zoom_out_cursor_;
  QCheckBox* camera_check_ = nullptr;
  QComboBox* camera_combo_ = nullptr;
  QCheckBox* start_check_ = nullptr;
  QDateEdit* start_date_ = nullptr;
  QTimeEdit* start_time_ = nullptr;
  QCheckBox* end_check_ = nullptr;
  QDateEdit* end_date_ = nullptr;
  QTimeEdit* end_time_ = nullptr;
  std::unique_ptr<QPrinter> printer_;
};

}  // namespace snapshelf::ui
