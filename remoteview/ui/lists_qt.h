// The list dialogs around the server choice, in Qt Widgets: the host list
// ("服务器清单") with its edit panel, the patrol list ("巡更设置") and the
// look-up servers ("注册服务", shown without blocking). Their rules live in
// remoteview/app (host_list.h, settings.h); these windows show the rows and
// turn the buttons into those rules.
#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <vector>

#include "remoteview/app/settings.h"

namespace remoteview::ui {

class HostListDialog : public QDialog {
  Q_OBJECT
 public:
  explicit HostListDialog(QWidget* parent = nullptr);
  const std::vector<HostEntry>& rows() const { return rows_; }
  QTableWidget* grid() { return grid_; }
  QWidget* editor() { return editor_; }
  QLineEdit *name_edit() { return name_; }
  QLineEdit *host_edit() { return host_; }
  QLineEdit *ip_edit() { return ip_; }
  QCheckBox* registered_box() { return find_; }
  QCheckBox* dial_box() { return dial_; }
  QPushButton* button(const char* caption);

 private:
  enum class Mode { None, Editing, Adding };
  void show_editor(bool on);
  void fill_grid();
  HostEntry fields() const;
  void modify();
  void add();
  void remove();
  void ok();
  void cancel();
  std::vector<HostEntry> rows_;
  Mode mode_ = Mode::None;
  int editing_ = -1;
  QTableWidget* grid_;
  QWidget* editor_;
  QLineEdit *name_, *host_, *ip_;
  QCheckBox *find_, *dial_;
  QComboBox* phonebook_;
  QPushButton *ok_, *cancel_, *modify_, *add_, *delete_, *register_;
};

class PatrolDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PatrolDialog(QWidget* parent = nullptr);
  const std::vector<PatrolRow>& rows() const { return rows_; }
  QTableWidget* grid() { return grid_; }
  QDateEdit* date_edit() { return date_; }
  QTimeEdit* begin_edit() { return begin_; }
  QTimeEdit* end_edit() { return end_; }
  QComboBox* target_box() { return target_; }
  QComboBox* camera_box() { return camera_; }
  QPushButton* button(const char* caption);

 protected:
  void done(int r) override;

 private:
  PatrolRow fields() const;
  void fill_grid();
  void row_clicked(int row);
  std::vector<PatrolRow> rows_;
  QTableWidget* grid_;
  QDateEdit* date_;
  QTimeEdit *begin_, *end_;
  QComboBox *target_, *camera_;
};

class LookupServerDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LookupServerDialog(QWidget* parent = nullptr);
  QTableWidget* grid() { return grid_; }
  QPushButton* button(const char* caption);
  // The rows as the grid holds them (rows with an empty key left out).
  std::vector<LookupServer> rows() const;

 private:
  QTableWidget* grid_;
};

// Shows the look-up servers' list without blocking (one at a time).
LookupServerDialog* show_lookup_servers(QWidget* parent);

}  // namespace remoteview::ui
