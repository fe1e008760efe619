/*
 * Lets the user edit three stored lists in grids: hosts, patrol rows and look-up servers. The host
 * and patrol dialogs keep their rows in rows_, change that vector first and then rebuild the grid
 * from it, so a grid row number is also an index into rows_. The look-up dialog has no such copy:
 * its grid cells are the data and are read back on confirmation. They differ in when they store:
 * the host list and the look-up servers only on their confirm button, the patrol list whenever the
 * dialog finishes. Row checks and storage are calls into the application layer.
 */
#include "remoteview/ui/lists_qt.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/msgbox.h"
#include "remoteview/app/host_list.h"
#include "remoteview/app/remote_client.h"

namespace remoteview::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }
QString u(const char* t) { return QString::fromUtf8(t); }
QString mark(bool on) { return on ? u("√") : u("×"); }

// Searches all nested children and returns the first push button whose text equals the UTF-8
// caption exactly, or null when there is none.
QPushButton* find_button(QWidget* w, const char* caption) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == u(caption)) return b;
  return nullptr;
}

// The grid starts without rows, and each dialog sets the row count itself. Headers and widths are
// matched by position.
QTableWidget* make_grid(QWidget* parent, const std::vector<const char*>& headers, const std::vector<int>& widths) {
  auto* g = new QTableWidget(0, int(headers.size()), parent);
  QStringList h;
  for (const char* t : headers) h << u(t);
  g->setHorizontalHeaderLabels(h);
  for (size_t i = 0; i < widths.size(); ++i) g->setColumnWidth(int(i), widths[i]);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->verticalHeader()->setVisible(false);
  return g;
}

// The table takes ownership of the item and deletes the one it replaces. Cells are made read-only
// because typing into them would change the grid without changing rows_.
void set_cell(QTableWidget* g, int row, int col, const QString& text) {
  auto* it = new QTableWidgetItem(text);
  it->setFlags(it->flags() & ~Qt::ItemIsEditable);
  g->setItem(row, col, it);
}
}  // namespace

// --- Host list -----------------------------------------------------------------

HostListDialog::HostListDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(u("服务器清单"));
  // Entries without a name are left out here; the blank row added below when nothing remains gives
  // the grid something to select.
  for (const HostEntry& e : read_host_entries())
    if (!e.name.empty()) rows_.push_back(e);
  if (rows_.empty()) rows_.push_back(HostEntry{});
  auto* v = new QVBoxLayout(this);
  grid_ = make_grid(this, {"服务器名称", "主机名", "IP地址", "注册", "拨号", "拨号网络"}, {100, 100, 100, 40, 40, 80});
  v->addWidget(grid_, 1);
  editor_ = new QWidget(this);
  auto* form = new QFormLayout(editor_);
  name_ = new QLineEdit(editor_);
  host_ = new QLineEdit(editor_);
  ip_ = new QLineEdit(editor_);
  find_ = new QCheckBox(u("网上注册"), editor_);
  dial_ = new QCheckBox(u("使用拨号网络"), editor_);
  // The machine keeps no dial-up phonebook here: the choice holds what the
  // entries name already.
  phonebook_ = new QComboBox(editor_);
  phonebook_->setEditable(true);
  // Gathers each distinct dial-up name once, up to 40 of them. The box is editable, so a name
  // beyond these can still be typed.
  for (const HostEntry& e : rows_)
    if (!e.dialstr.empty() && phonebook_->findText(q(e.dialstr)) < 0 && phonebook_->count() < 40)
      phonebook_->addItem(q(e.dialstr));
  form->addRow(u("服务器名称:"), name_);
  form->addRow(u("主机名:"), host_);
  form->addRow(u("IP地址"), ip_);
  auto* marks = new QHBoxLayout();
  marks->addWidget(find_);
  marks->addWidget(dial_);
  marks->addWidget(phonebook_, 1);
  form->addRow(marks);
  v->addWidget(editor_);
  auto* buttons = new QHBoxLayout();
  ok_ = new QPushButton(u("确定"), this);
  cancel_ = new QPushButton(u("取消"), this);
  modify_ = new QPushButton(u("修改"), this);
  add_ = new QPushButton(u("添加"), this);
  delete_ = new QPushButton(u("删除"), this);
  register_ = new QPushButton(u("注册服务"), this);
  // Without this, Enter pressed in one of the line edits would trigger a button of the dialog.
  for (QPushButton* b : {ok_, cancel_, modify_, add_, delete_, register_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  v->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] { ok(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
  connect(modify_, &QPushButton::clicked, this, [this] { modify(); });
  connect(add_, &QPushButton::clicked, this, [this] { add(); });
  connect(delete_, &QPushButton::clicked, this, [this] { remove(); });
  connect(register_, &QPushButton::clicked, this, [this] { show_lookup_servers(this); });
  // The mode test matters because modify() called during an edit would commit the fields instead
  // of opening the editor.
  connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
    if (mode_ == Mode::None) modify();
  });
  fill_grid();
  show_editor(false);
  resize(520, 300);
}

QPushButton* HostListDialog::button(const char* caption) { return find_button(this, caption); }

// Rebuilds every cell from rows_ and keeps the selection where it can. The current row is read
// before the row count changes, since shrinking the grid may move it. With three rows and row 2
// selected, deleting that row leaves two, and the clamp to 0..1 selects row 1. With no selection,
// -1 becomes 0. rows_ must not be empty here, or the clamp's upper bound would fall below its
// lower one; the constructor and remove() see to that with a blank row.
void HostListDialog::fill_grid() {
  const int selected = grid_->currentRow();
  grid_->setRowCount(int(rows_.size()));
  for (size_t i = 0; i < rows_.size(); ++i) {
    const HostEntry& e = rows_[i];
    const bool blank = e.name.empty();
    set_cell(grid_, int(i), 0, q(e.name));
    set_cell(grid_, int(i), 1, q(e.host));
    set_cell(grid_, int(i), 2, q(e.ip));
    // The blank placeholder row gets empty cells instead of two crosses, which would read as a
    // real entry with both options off.
    set_cell(grid_, int(i), 3, blank ? QString() : mark(e.find));
    set_cell(grid_, int(i), 4, blank ? QString() : mark(e.dial));
    set_cell(grid_, int(i), 5, q(e.dialstr));
  }
  grid_->setCurrentCell(std::clamp(selected, 0, int(rows_.size()) - 1), 0);
}

// Opening the editor disables the buttons that would store or change the list. The caller then
// enables again the one button that commits its own mode. Cancel stays enabled throughout.
void HostListDialog::show_editor(bool on) {
  editor_->setVisible(on);
  for (QPushButton* b : {ok_, modify_, add_, delete_}) b->setEnabled(!on);
}

// Collects the editor's values into a new entry. Name, host and IP are trimmed, while the dial-up
// text is taken as it stands.
HostEntry HostListDialog::fields() const {
  HostEntry e;
  e.name = s(name_->text().trimmed());
  e.host = s(host_->text().trimmed());
  e.ip = s(ip_->text().trimmed());
  e.find = find_->isChecked();
  e.dial = dial_->isChecked();
  e.dialstr = s(phonebook_->currentText());
  return e;
}

// Validation failures are message boxes captioned "错误"; the mode stays.
void HostListDialog::modify() {
  // The same button works in two steps: the first press loads the selected row into the editor,
  // the second checks the fields and writes them back.
  if (mode_ == Mode::None) {
    const int row = grid_->currentRow();
    if (row < 0 || size_t(row) >= rows_.size()) return;
    const HostEntry& e = rows_[size_t(row)];
    name_->setText(q(e.name));
    host_->setText(q(e.host));
    ip_->setText(q(e.ip));
    find_->setChecked(e.find);
    dial_->setChecked(e.dial);
    phonebook_->setCurrentText(q(e.dialstr));
    // The target row is remembered because the grid stays usable during the edit, and the
    // selection may have moved by the time the fields are committed.
    editing_ = row;
    mode_ = Mode::Editing;
    show_editor(true);
    // show_editor has just disabled this button, but it is needed for the second press.
    modify_->setEnabled(true);
    name_->setFocus();
    return;
  }
  if (mode_ != Mode::Editing) return;
  const HostEntry e = fields();
  // The index tells the check which row is being replaced. An empty result means the entry is
  // accepted; other text is shown to the user as the reason.
  const std::string refused = check_host_row(rows_, editing_, e);
  if (!refused.empty()) {
    plat::message_box(refused, "错误", 0);
    return;
  }
  rows_[size_t(editing_)] = e;
  mode_ = Mode::None;
  show_editor(false);
  fill_grid();
}

// Works in two steps like modify(): the first press opens an empty editor, the second checks and
// appends. A refused entry leaves the editor open with its text intact.
void HostListDialog::add() {
  if (mode_ == Mode::None) {
    for (QLineEdit* l : {name_, host_, ip_}) l->clear();
    find_->setChecked(false);
    dial_->setChecked(false);
    phonebook_->setCurrentText(QString());
    mode_ = Mode::Adding;
    show_editor(true);
    add_->setEnabled(true);
    name_->setFocus();
    return;
  }
  if (mode_ != Mode::Adding) return;
  const HostEntry e = fields();
  // -1 stands for no existing row, as nothing is being replaced.
  const std::string refused = check_host_row(rows_, -1, e);
  if (!refused.empty()) {
    plat::message_box(refused, "错误", 0);
    return;
  }
  add_host_row(rows_, e);
  mode_ = Mode::None;
  show_editor(false);
  fill_grid();
  // fill_grid restores the earlier selection, so the last row has to be selected explicitly.
  grid_->setCurrentCell(int(rows_.size()) - 1, 0);
}

void HostListDialog::remove() {
  // Deleting during an edit would shift the rows under editing_, so it is refused until the editor
  // is closed.
  if (mode_ != Mode::None) return;
  delete_host_row(rows_, grid_->currentRow());
  if (rows_.empty()) rows_.push_back(HostEntry{});  // the grid keeps one row
  fill_grid();
}

// The only place where this dialog stores its rows. Leaving it by reject() drops all changes made
// since it was opened.
void HostListDialog::ok() {
  write_host_entries(host_rows_to_store(rows_));
  accept();
}

// While the editor is open this only closes it and discards the fields; the next press leaves the
// dialog.
void HostListDialog::cancel() {
  if (mode_ != Mode::None) {
    mode_ = Mode::None;
    show_editor(false);
    return;
  }
  reject();
}

// --- Patrol list ------------------------------------------------------------------

PatrolDialog::PatrolDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(u("巡更设置"));
  auto* v = new QVBoxLayout(this);
  grid_ = make_grid(this, {"日期", "开始时间", "中止时间", "目标", "镜头"}, {80, 70, 71, 101, 64});
  v->addWidget(grid_, 1);
  auto* form = new QFormLayout();
  date_ = new QDateEdit(QDate::currentDate(), this);
  date_->setDisplayFormat("yyyy-MM-dd");
  begin_ = new QTimeEdit(QTime::currentTime(), this);
  end_ = new QTimeEdit(QTime::currentTime(), this);
  for (QTimeEdit* t : {begin_, end_}) t->setDisplayFormat("HH:mm:ss");
  target_ = new QComboBox(this);
  // Editable, so that a target missing from the host history can be typed in.
  target_->setEditable(true);
  for (const std::string& h : read_host_history()) target_->addItem(q(h));
  if (target_->count() > 0) target_->setCurrentIndex(0);
  camera_ = new QComboBox(this);
  // The box offers cameras 1 to 16 as text, and it is this text, not the index, that goes into a
  // row.
  for (int c = 1; c <= 16; ++c) camera_->addItem(QString::number(c));
  camera_->setCurrentIndex(0);
  form->addRow(u("日期"), date_);
  form->addRow(u("开始时间"), begin_);
  form->addRow(u("中止时间"), end_);
  form->addRow(u("目标"), target_);
  form->addRow(u("镜头"), camera_);
  // These take no part in the patrol.
  form->addRow(u("连接用户"), new QLineEdit(this));
  auto* pass = new QLineEdit(this);
  pass->setEchoMode(QLineEdit::Password);
  form->addRow(u("用户密码"), pass);
  v->addLayout(form);
  auto* buttons = new QHBoxLayout();
  auto* append = new QPushButton(u("追加"), this);
  auto* modify = new QPushButton(u("修改"), this);
  auto* remove = new QPushButton(u("删除"), this);
  auto* more = new QPushButton(u("高级"), this);
  more->setEnabled(false);
  auto* ok = new QPushButton(u("确定"), this);
  for (QPushButton* b : {append, modify, remove, more, ok}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  v->addLayout(buttons);
  connect(append, &QPushButton::clicked, this, [this] {
    add_patrol_row(rows_, fields());
    fill_grid();
    grid_->setCurrentCell(int(rows_.size()) - 1, 0);
  });
  // Overwrites the selected row with the current fields, without a check by this dialog. The row
  // number is tested first because the grid may have no current row.
  connect(modify, &QPushButton::clicked, this, [this] {
    const int row = grid_->currentRow();
    if (row < 0 || size_t(row) >= rows_.size()) return;
    rows_[size_t(row)] = fields();
    fill_grid();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    delete_patrol_row(rows_, grid_->currentRow());
    fill_grid();
  });
  connect(ok, &QPushButton::clicked, this, [this] { accept(); });
  connect(grid_, &QTableWidget::cellClicked, this, [this](int row, int) { row_clicked(row); });
  // The current date and time are written in the same layouts the edit fields use, such as
  // 2024-03-05 and 08:07:09, and handed to the reader together with the default server address.
  const plat::LocalTime t = plat::local_time();
  char today[16], now[16];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", t.year, t.month, t.day);
  std::snprintf(now, sizeof now, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  rows_ = read_patrol_rows(today, now, kDefaultServerAddress);
  if (rows_.empty()) rows_.push_back(PatrolRow{"", "", "", "", ""});  // the grid keeps one data row
  fill_grid();
  resize(480, 420);
}

QPushButton* PatrolDialog::button(const char* caption) { return find_button(this, caption); }

// Dates and times become text in the exact formats that row_clicked() parses, so both methods must
// change together.
PatrolRow PatrolDialog::fields() const {
  PatrolRow r;
  r.date = s(date_->date().toString("yyyy-MM-dd"));
  r.begin_time = s(begin_->time().toString("HH:mm:ss"));
  r.end_time = s(end_->time().toString("HH:mm:ss"));
  r.host = s(target_->currentText().trimmed());
  r.camera = s(camera_->currentText());
  return r;
}

void PatrolDialog::fill_grid() {
  const int selected = grid_->currentRow();
  grid_->setRowCount(int(rows_.size()));
  for (size_t i = 0; i < rows_.size(); ++i) {
    const PatrolRow& r = rows_[i];
    int c = 0;
    // The order of these pointers must match the column headers given to make_grid.
    for (const std::string* cell : {&r.date, &r.begin_time, &r.end_time, &r.host, &r.camera})
      set_cell(grid_, int(i), c++, q(*cell));
  }
  grid_->setCurrentCell(std::clamp(selected, 0, int(rows_.size()) - 1), 0);
}

// Copies a clicked row into the fields. Empty date or time texts leave their fields as they were,
// and so does a camera that is not among the 16 choices; the target is always replaced, even by an
// empty one.
void PatrolDialog::row_clicked(int row) {
  if (row < 0 || size_t(row) >= rows_.size()) return;
  const PatrolRow& r = rows_[size_t(row)];
  if (!r.date.empty()) date_->setDate(QDate::fromString(q(r.date), "yyyy-MM-dd"));
  if (!r.begin_time.empty()) begin_->setTime(QTime::fromString(q(r.begin_time), "HH:mm:ss"));
  if (!r.end_time.empty()) end_->setTime(QTime::fromString(q(r.end_time), "HH:mm:ss"));
  target_->setCurrentText(q(r.host));
  const int cam = camera_->findText(q(r.camera));
  if (cam >= 0) camera_->setCurrentIndex(cam);
}

// Closing in any way writes the list.
void PatrolDialog::done(int r) {
  // accept() and reject() both end in done(), and so do Escape and the window's close button,
  // which makes this the one point every way out passes.
  write_patrol_rows(rows_);
  QDialog::done(r);
}

// --- Look-up servers ----------------------------------------------------------------

LookupServerDialog::LookupServerDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(u("注册服务"));
  auto* v = new QVBoxLayout(this);
  grid_ = make_grid(this, {"注册IP", "注册端口"}, {160, 80});
  // Cells are edited in place here, so single cells are selected instead of the whole rows
  // make_grid sets up.
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  const auto rows = read_lookup_servers(kBuiltinLookupServer);
  // One more empty row takes a new server.
  grid_->setRowCount(int(rows.size()) + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Plain items are used instead of set_cell, which would make them read-only.
    grid_->setItem(int(i), 0, new QTableWidgetItem(q(rows[i].key)));
    grid_->setItem(int(i), 1, new QTableWidgetItem(q(rows[i].port)));
  }
  // Keeps a free row at the bottom. With two servers the grid has three rows; typing into row 2
  // makes it four. Adding a row creates no item, so this does not set itself off again.
  connect(grid_, &QTableWidget::cellChanged, this, [this](int row, int) {
    if (row == grid_->rowCount() - 1) grid_->setRowCount(grid_->rowCount() + 1);
  });
  v->addWidget(grid_, 1);
  auto* buttons = new QHBoxLayout();
  auto* ok = new QPushButton(u("确定"), this);
  auto* cancel = new QPushButton(u("取消"), this);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  v->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] {
    // this-> is needed because the constructor's local variable rows hides the method of that
    // name.
    write_lookup_servers(this->rows());
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  resize(300, 240);
}

QPushButton* LookupServerDialog::button(const char* caption) { return find_button(this, caption); }

// Reads the servers back from the grid. A cell that was never filled has no item, hence the null
// tests. A row without a key is skipped, which also drops the free last row, while a missing port
// is kept as empty text.
std::vector<LookupServer> LookupServerDialog::rows() const {
  std::vector<LookupServer> out;
  for (int r = 0; r < grid_->rowCount(); ++r) {
    const QTableWidgetItem* k = grid_->item(r, 0);
    const QTableWidgetItem* p = grid_->item(r, 1);
    const std::string key = k ? s(k->text().trimmed()) : "";
    if (key.empty()) continue;
    out.push_back(LookupServer{key, p ? s(p->text().trimmed()) : ""});
  }
  return out;
}

LookupServerDialog* show_lookup_servers(QWidget* parent) {
  // The guarded pointer turns null when the dialog is destroyed, which WA_DeleteOnClose brings
  // about on closing, so the next call makes a new one. While one is open, it is raised and the
  // parent passed in is not used.
  static QPointer<LookupServerDialog> open;
  if (!open) {
    open = new LookupServerDialog(parent);
    open->setAttribute(Qt::WA_DeleteOnClose);
  }
  open->show();
  open->raise();
  return open;
}

}  // namespace remoteview::ui
