// The housekeeping window (TMainFrm): three pages, "Back Up" (recordings
// copied into a numbered set on another drive or written to a CD), "Remove"
// (recordings deleted) and "Disk Manage" (the disk tools). Controls carry
// their object names so that tests and screenshots find them.
#pragma once
#include <QDialog>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "housekeeping/logic/recordings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QFrame;

namespace housekeeping::ui {

// The program runs once: the first copy holds the instance lock and a
// window of this class, which a second start wakes (WM_WAKE_INSTANCE) before
// it ends, without touching what the first copy staged or paused.
inline constexpr char kInstanceLock[] = "KZC_HOUSEKEEPING Mutex";
inline constexpr char kWindowClass[] = "KZC_HOUSEKEEPING";
inline constexpr uint32_t WM_WAKE_INSTANCE = 0x0500;

class TMainFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TMainFrm(QWidget* parent = nullptr);
  ~TMainFrm() override;

  QTabWidget* tabs() const { return tabs_; }
  // True while a CD is being staged and written on the worker thread.
  bool busy() const { return worker_busy_.load(); }
  const std::vector<FileLine>& backup_lines() const { return b_lines_; }
  const std::vector<FileLine>& remove_lines() const { return d_lines_; }
  int64_t backup_total_kb() const { return b_total_; }
  int remove_checked() const { return d_checked_; }
  // The last disk tool's outcome ("" while none ran or it succeeded).
  std::string last_tool_error() const { return tool_error_; }
  int tools_running() const { return tools_running_.load(); }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  struct Page {
    RecordingTree tree{plat::DriveType::Fixed};
    QComboBox *server = nullptr, *camera = nullptr, *date = nullptr;
    QCheckBox *alm = nullptr, *pre = nullptr, *rec = nullptr, *sch = nullptr, *all = nullptr;
    QListWidget* list = nullptr;
    QLabel* count = nullptr;
    std::vector<FileLine>* lines = nullptr;
  };
  QWidget* build_backup_page();
  QWidget* build_remove_page();
  QWidget* build_disk_page();
  void build_lists(QWidget* page, Page& p, const QString& suffix);

  void fill_servers(Page& p);
  void fill_cameras(Page& p);
  void fill_dates(Page& p);
  void fill_files(Page& p);
  void reset_selection(Page& p);
  void show_total();
  std::vector<FileLine> checked(const Page& p) const;

  void ServerNameBCombChange();
  void BackupDiskChange();
  void SetBackupMessComb(const std::string& base, char target);
  void StartBtnClick();
  void BackupToCd(char cd, const std::vector<FileLine>& lines);
  void EraseStartBtnClick();
  void PreviewClick(Page& p, bool own_player);
  void WatchPreviews();
  void SelectAllClick(Page& p);
  void LineToggled(Page& p, QListWidgetItem* item);
  void FixedModeClick();
  void FormatDiskCombChange();
  void RunTool(int tool, const std::string& target, bool guarded);
  void end_tools();
  void set_message(const QString& text, bool progress, int64_t max = 0);
  char target_letter() const;
  char staging_letter() const;

  QTabWidget* tabs_ = nullptr;
  Page b_, d_;
  std::vector<FileLine> b_lines_, d_lines_;
  int64_t b_total_ = 0;
  int d_checked_ = 0;
  std::string target_letters_, staging_letters_;

  QComboBox *backup_disk_ = nullptr, *temp_disk_ = nullptr, *set_number_ = nullptr;
  QLabel *total_label_ = nullptr, *set_label_ = nullptr, *temp_label_ = nullptr, *message_ = nullptr;
  QFrame* set_panel_ = nullptr;
  QCheckBox *keep_ = nullptr, *autorun_ = nullptr, *addplay_ = nullptr, *once_off_ = nullptr;
  QPushButton *start_ = nullptr, *cancel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QRadioButton *fixed_mode_ = nullptr, *remove_mode_ = nullptr;
  QProgressBar* erase_line_ = nullptr;
  QLabel* erase_mess_ = nullptr;
  QComboBox *fdisk_ = nullptr, *format_disk_ = nullptr;
  QLabel *ltype_ = nullptr, *lvolume_ = nullptr, *lused_ = nullptr, *lfree_ = nullptr, *ltotal_ = nullptr;

  std::thread worker_;
  std::atomic<bool> worker_busy_{false};
  bool copying_ = false;  // a backup to disk is copying on the window's thread
  std::vector<std::thread> tool_threads_;
  std::mutex tool_pids_mutex_;
  // Every tool started (each leads a process group of its own), guarded by
  // the mutex: what they started may run on after them, and ends with the
  // window.
  std::vector<int> tool_groups_;
  std::atomic<bool> closing_{false};
  int tool_runs_ = 0;
  std::atomic<int> tools_running_{0};
  std::string tool_error_;
  // Players started by "Preview", watched until they end.
  struct Preview {
    int pid = 0;
    std::string player, file, log;
  };
  std::vector<Preview> previews_;
  QTimer* preview_watch_ = nullptr;
  int preview_runs_ = 0;
  std::string cd_program_;
};

}  // namespace housekeeping::ui
