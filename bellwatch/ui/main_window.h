// The alarm receiver's main window (TForm1) in Qt Widgets: the current and
// history lists, the blinking bar, the "Accept", "Close" and "Option"
// buttons, and the tray icon with its "Restore" and "Exit" menu. Drawn from
// the AlarmReceiver; clicks go back to it. Where the desktop has no tray
// (Qt's offscreen platform, a window manager without one), hiding to the
// tray minimises the window instead, so that it stays within the user's
// reach; a right click on the window offers the tray menu (with "Exit"); and
// the user's minimising and restoring stand for hiding and "Restore".
#pragma once
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QWidget>
#include <functional>

#include "bellwatch/app/receiver.h"

namespace bellwatch::ui {

class OptionsWindow;

class MainWindow : public QWidget, public ReceiverHost {
  Q_OBJECT
 public:
  MainWindow();
  ~MainWindow() override;

  AlarmReceiver& receiver() { return receiver_; }
  // Start: the lists' headers, the socket, the options and the "/S" switch;
  // then hidden in the tray (shown, minimised, without a tray).
  bool start(const std::vector<std::string>& args, uint16_t port = AlarmPort);
  // Redraws the lists and the bar from the receiver (records then change
  // only the rows they touch).
  void refresh();

  QTableWidget* current_grid() { return grid1_; }
  QTableWidget* history_grid() { return grid2_; }
  QFrame* bar() { return bar_; }
  // The line that tells what was wrong with the options file.
  QLabel* notice() { return notice_; }
  QPushButton* accept_button() { return accept_; }
  QPushButton* close_button() { return close_; }
  QPushButton* option_button() { return option_; }
  QAction* restore_action() { return restore_; }
  QAction* exit_action() { return exit_; }
  bool tray_shown() const { return tray_ && tray_->isVisible(); }
  // Set when the program was told to end.
  bool ended() const { return ended_; }

  // ReceiverHost
  void changed() override { show_bar(); }
  void row_changed(ListId list, size_t row) override;
  void row_added(ListId list) override;
  void row_removed(ListId list, size_t row) override;
  void bring_out_of_tray() override;
  void end_program() override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  QTableWidget* make_grid();
  static int column_width(QTableWidget* g, int c);
  QTableWidget* grid(ListId list) { return list == ListId::Current ? grid1_ : grid2_; }
  void fill(ListId list);
  void show_row(ListId list, size_t row);
  void show_bar();
  void show_notice();
  void hide_to_tray();
  void double_click(ListId list);
  void show_options();

  AlarmReceiver receiver_;
  QTableWidget *grid1_ = nullptr, *grid2_ = nullptr;
  QFrame* bar_ = nullptr;
  QLabel* notice_ = nullptr;
  QPushButton *accept_ = nullptr, *close_ = nullptr, *option_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QAction *restore_ = nullptr, *exit_ = nullptr;
  bool ended_ = false;
  bool by_program_ = false;  // the window's state is being changed by the program, not the user
};

}  // namespace bellwatch::ui
