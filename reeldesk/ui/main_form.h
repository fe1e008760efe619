// TMainForm: the playback program's window in Qt Widgets. It shows the state
// of PlaybackMain (reeldesk/app) and turns clicks into its calls; the picture
// of each channel is the newest one its player showed.
#pragma once
#include <QComboBox>
#include <QDateTimeEdit>
#include <QPrinter>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

#include "components/kos_button.h"
#include "components/mousebar.h"
#include "reeldesk/app/playback_main.h"

namespace reeldesk::ui {

class ChannelPanel;
class TimelineImage;

class TMainForm : public QWidget, public PlaybackWindow {
  Q_OBJECT

 public:
  explicit TMainForm(Build build, const std::vector<std::string>& args, QWidget* parent = nullptr);
  ~TMainForm() override;
  PlaybackMain& logic() { return *main_; }
  bool created() const { return created_; }
  // Shows the logic's state again.
  void refresh();
  // Printing the snapshot of the selected channel to a PDF file (the report
  // of one page) that the caller names, written through the file layer as a
  // file the user named; false when there is no snapshot or the file could
  // not be written.
  bool PrintSnapshotToPdf(const QString& pdf);
  QPoint grid_row_point(int row) const;
  // The remote server dialog for the selected channel; Cancel returns it to the local drives.
  void ChooseRemoteServer();
  // The stand-alone build's check and repair over channel 1's roots.
  void CheckAndRepair();
  // File > Open: the open dialog in the recordings' folder, then the chosen
  // file plays on the selected channel.
  void OpenFileClick();
  // File > Print: the print dialog, then the report on the chosen printer.
  void PrintFileClick();
  // File > Print Setup: the page set-up of the printer.
  void PrintSetupClick();
  // The printer the report goes to (a PDF file when its output is set so).
  QPrinter& printer();
  // Full screen, from the full-screen button until the right button on a
  // picture leaves it.
  bool in_full_screen() const { return full_screen_; }
  void leave_full_screen();

  // PlaybackWindow
  void changed() override;
  void yield() override;
  void wake() override;
  void message_box(const std::string& text, const std::string& caption) override;
  void picture() override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keep_maximised();
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  void build_widgets();
  void layout_channels();
  void refresh_grid();
  void enter_full_screen();
  void place_areas();
  void lay_out_strip();
  void follow_restore_geometry();
  void print_preview();
  void save_snapshot();
  void set_snapshot_zoom(double factor);
  bool printer_exists();
  bool printing_allowed();
  static QPixmap CaptionIcon(const QString& name);
  static std::string current_text(QListWidget* l);
  TKosButton* button(QWidget* parent, int x, int y, int w, int h, const QString& caption, int hint_id);

  std::unique_ptr<PlaybackMain> main_;
  bool created_ = false;
  bool full_screen_ = false;
  QRect saved_geometry_;
  bool saved_maximised_ = false;
  QRect restore_geometry_;  // the stand-alone window's place and size after full screen
  int remaximise_tries_ = 0;  // the fuller build's window asked to be maximised again
  int restore_tries_ = 0;   // how often the window is put there again
  QMenuBar* menu_ = nullptr;
  QMenu* files_ = nullptr;
  QMenu* zoom_menu_ = nullptr;
  QMenu* repair_menu_ = nullptr;
  std::array<QAction*, 4> zoom_items_{};
  std::array<QAction*, 4> recent_items_{};
  QWidget* play_window_ = nullptr;   // PlayWindowPanel
  QTableWidget* grid_ = nullptr;     // the selected channel's ChannelGrid on DispFilePanel
  std::array<ChannelPanel*, 5> panels_{};
  std::array<QLabel*, 5> strips_{};
  std::array<QLabel*, 5> icons_{};
  QMenu* scale_zoom_ = nullptr;
  TKosButton *down_ = nullptr, *up_ = nullptr, *up_all_ = nullptr;
  QDateEdit *start_date_ = nullptr, *end_date_ = nullptr;
  QTimeEdit *start_time_ = nullptr, *end_time_ = nullptr;
  std::unique_ptr<QPrinter> printer_;
  bool zooming_ = false;
  std::string shown_window_;  // the time window the pickers show
  std::array<TKosButton*, 5> channel_buttons_{};
  QWidget* control_ = nullptr;       // PlayControlPanel
  std::vector<QWidget*> at_right_;   // the strip's controls kept at its right edge
  int strip_shift_ = 0;              // how far they are from where a 1024-wide strip has them
  QWidget* search_ = nullptr;        // SearchControlPanel
  TMousebar* mousebar_ = nullptr;    // Mousebar1
  TMousebar* rate_ = nullptr;        // RateTrackBar
  TimelineImage* timeline_ = nullptr;
  TKosButton *play_ = nullptr, *stop_ = nullptr, *first_ = nullptr, *prev_ = nullptr, *next_ = nullptr,
             *last_ = nullptr;
  TKosButton *route_ = nullptr, *foursy_ = nullptr, *fourpl_ = nullptr, *file_record_ = nullptr,
             *full_screen_btn_ = nullptr, *close_btn_ = nullptr;
  TKosButton *open_one_ = nullptr, *open_much_ = nullptr;
  TKosButton *shoot_ = nullptr, *video_mode_ = nullptr, *zoom_in_ = nullptr, *zoom_out_ = nullptr,
             *save_ = nullptr, *print_ = nullptr;
  std::array<TKosButton*, 4> event_buttons_{};
  QRadioButton *local_ = nullptr, *far_ = nullptr;
  QComboBox *server_ = nullptr, *camera_ = nullptr, *date_ = nullptr;
  QWidget* scroll_box_ = nullptr;  // ScrollBox1: the camera lists of synchronous play
  QListWidget *list1_ = nullptr, *list2_ = nullptr;
  QLabel *disp_date_ = nullptr, *disp_time_ = nullptr, *disp_len_ = nullptr, *files_label_ = nullptr;
  QLabel *datetime_show_ = nullptr, *duration_show_ = nullptr;
  QTimer synchro_timer_, journal_timer_;
  bool refreshing_ = false;
};

}  // namespace reeldesk::ui
