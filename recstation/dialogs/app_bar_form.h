// The app bar: a borderless pop-up tool bar with the lock button and a row
// of sixteen buttons for the main window's tool commands, the listen menu
// and the window-list menu. Its handlers check the operator's rights
// themselves, since its buttons are never updated after creation.
#pragma once
#include <QMenu>
#include <QWidget>
#include <array>

#include "recstation/app/app_bar.h"
#include "recstation/dialogs/dialog_common.h"

class QFrame;

namespace rec::ui {

class AppBar : public QWidget {
  Q_OBJECT

 public:
  explicit AppBar(const RecorderServices& services, QWidget* parent = nullptr);
  KosButton* button(AppBarCommand c) const { return buttons_[size_t(c)]; }
  KosButton* lock_button() const { return lock_; }
  QMenu* listen_menu() const { return listen_menu_; }
  QMenu* window_list_menu() const { return window_menu_; }
  const std::vector<WindowListItem>& window_items() const { return window_items_; }
  // Runs a button's handler as its click does.
  void run(AppBarCommand c);
  // What the menus would pop up (tests call these; the clicks pop them up).
  void build_window_list();
  // A listen menu choice (its Tag).
  void choose_listen(int tag);

 Q_SIGNALS:
  // A menu is about to pop up at the point (screen coordinates).
  void menu_popping(QMenu* menu, QPoint at);

 private:
  void group_toggled(KosButton* b, bool down);
  void pop(QMenu* menu, KosButton* under);

  RecorderServices s_;
  QFrame* toolbar_ = nullptr;
  KosButton* lock_ = nullptr;
  std::array<KosButton*, kAppBarButtons> buttons_{};
  QMenu* listen_menu_ = nullptr;
  QMenu* window_menu_ = nullptr;
  std::vector<WindowListItem> window_items_;
  bool popups_ = true;

 public:
  // Tests: the menus are built but not shown.
  void set_popups(bool on) { popups_ = on; }
};

}  // namespace rec::ui
