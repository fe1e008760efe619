/*
 * Runs the remote client's modal dialogs. Most of them build their widgets on a stack dialog, fill
 * them from the caller's struct, block in exec and copy the values back only when the user
 * accepts, so a cancel leaves the caller's fields alone. The server dialog fills its result in the
 * handlers of its OK buttons instead, and keeps the last page, selections and host entry in
 * members for its next opening. The owner window, the client and the popup menu are set from
 * outside before use; the full screen and the connection state work on that client.
 */
#include "remoteview/ui/dialogs_qt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "remoteview/app/host_list.h"
#include "remoteview/app/settings.h"
#include "remoteview/ui/full_screen.h"
#include "remoteview/ui/lists_qt.h"

namespace remoteview::ui {

namespace {
// These helpers take and give UTF-8, so Chinese text passes between std::string, literals and Qt
// unchanged.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }
QString u(const char* t) { return QString::fromUtf8(t); }

// The box belongs to the dialog and is deleted with it. The roles decide what a button does: only
// accept and reject roles end the dialog here, so a button added with another role leaves it open.
QDialogButtonBox* ok_cancel(QDialog* d) {
  auto* b = new QDialogButtonBox(d);
  b->addButton(u("确定"), QDialogButtonBox::AcceptRole);
  b->addButton(u("取消"), QDialogButtonBox::RejectRole);
  QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return b;
}
}  // namespace

bool QtDialogs::login(LoginFields& f) {
  QDialog d(owner_);
  d.setWindowTitle(u("登入视频服务器"));
  auto* form = new QFormLayout(&d);
  form->addRow(new QLabel(q(f.panel_line), &d));
  auto* user = new QLineEdit(q(f.user), &d);
  auto* pass = new QLineEdit(q(f.password), &d);
  pass->setEchoMode(QLineEdit::Password);
  auto* keep = new QCheckBox(u("保存口令(&S)"), &d);
  keep->setChecked(f.keep);
  form->addRow(u("用户名 U:"), user);
  form->addRow(u("口令 P:"), pass);
  form->addRow(keep);
  form->addRow(ok_cancel(&d));
  user->setFocus();
  // Nothing is written to f before this point, so a cancel also discards a changed check mark.
  if (d.exec() != QDialog::Accepted) return false;
  f.user = s(user->text());
  f.password = s(pass->text());
  f.keep = keep->isChecked();
  return true;
}

// The server dialog's two faces: the typed name or address with its history,
// and the list of the host list's names ("设置" edits that list).
bool QtDialogs::server(ServerChoice& c) {
  QDialog d(owner_);
  d.setWindowTitle(u("视频服务器"));
  auto* faces = new QStackedWidget(&d);
  auto* outer = new QVBoxLayout(&d);
  outer->addWidget(faces);

  auto* typed_face = new QWidget(faces);
  auto* tv = new QVBoxLayout(typed_face);
  tv->addWidget(new QLabel(u("输入服务器名称或IP地址"), typed_face));
  auto* typed = new QComboBox(typed_face);
  typed->setEditable(true);
  // A working copy: the typed page's OK handler appends to it, and it is written back once after
  // the dialog ends.
  auto history = read_host_history();
  for (const auto& h : history) typed->addItem(q(h));
  // The index comes from an earlier opening and the history may be shorter by now, so it is
  // checked before use.
  if (typed_index_ >= 0 && typed_index_ < typed->count()) typed->setCurrentIndex(typed_index_);
  tv->addWidget(typed);
  auto* reg = new QCheckBox(u("该服务器名称为网上注册名称"), typed_face);
  tv->addWidget(reg);
  auto* tb = new QHBoxLayout();
  auto* typed_ok = new QPushButton(u("确定"), typed_face);
  auto* typed_cancel = new QPushButton(u("取消"), typed_face);
  auto* browse = new QPushButton(u("浏览"), typed_face);
  auto* to_list = new QPushButton(u(">>"), typed_face);
  to_list->setToolTip(u("使用新版选择方式"));
  for (QPushButton* b : {browse, typed_ok, typed_cancel, to_list}) tb->addWidget(b);
  tv->addLayout(tb);
  faces->addWidget(typed_face);

  auto* list_face = new QWidget(faces);
  auto* lv = new QVBoxLayout(list_face);
  lv->addWidget(new QLabel(u("请选择连接对象"), list_face));
  auto* list = new QComboBox(list_face);
  // Reads the host list anew and selects its first name. It captures the combo pointer by value
  // and serves both the first fill and the refill after editing.
  auto fill_list = [list] {
    list->clear();
    for (const auto& h : read_host_entries()) list->addItem(q(h.name));
    if (list->count() > 0) list->setCurrentIndex(0);
  };
  fill_list();
  // This must follow fill_list, which would otherwise put the selection back on the first name.
  if (list_index_ >= 0 && list_index_ < list->count()) list->setCurrentIndex(list_index_);
  lv->addWidget(list);
  auto* lb = new QHBoxLayout();
  auto* setup = new QPushButton(u("设置"), list_face);
  auto* list_ok = new QPushButton(u("确定"), list_face);
  auto* list_cancel = new QPushButton(u("取消"), list_face);
  auto* to_typed = new QPushButton(u("<<"), list_face);
  to_typed->setToolTip(u("使用旧版选择方式"));
  for (QPushButton* b : {setup, list_ok, list_cancel, to_typed}) lb->addWidget(b);
  lv->addLayout(lb);
  faces->addWidget(list_face);
  faces->setCurrentWidget(list_face_ ? list_face : typed_face);

  QObject::connect(to_list, &QPushButton::clicked, &d, [&] {
    faces->setCurrentWidget(list_face);
    // Focus goes to the OK button of the page now shown, so that Enter confirms this page and not
    // the other.
    list_ok->setFocus();
  });
  QObject::connect(to_typed, &QPushButton::clicked, &d, [&] {
    faces->setCurrentWidget(typed_face);
    typed_ok->setFocus();
  });
  QObject::connect(setup, &QPushButton::clicked, &d, [&] {
    HostListDialog hosts(&d);
    hosts.exec();
    // The list is read again however the editor was closed, and the selection returns to the first
    // name.
    fill_list();
  });
  QObject::connect(typed_ok, &QPushButton::clicked, &d, [&] {
    // Starting from a fresh choice keeps values of the list page or the caller from lingering.
    // Only the two OK handlers write c.
    c = ServerChoice{};
    c.typed = s(typed->currentText().trimmed());
    c.registered = reg->isChecked();
    // The comparison is exact and made on trimmed text: " gate " adds nothing when "gate" is
    // already in the history, but "Gate" becomes a new entry.
    bool known = false;
    for (const auto& h : history) known = known || h == c.typed;
    if (!c.typed.empty() && !known) {
      history.push_back(c.typed);
      typed->addItem(q(c.typed));
      typed->setCurrentIndex(typed->count() - 1);
    }
    // With no items both values are -1, which the range check at the next opening skips.
    typed_index_ = typed->currentIndex() >= 0 ? typed->currentIndex() : typed->count() - 1;
    d.accept();
  });
  QObject::connect(list_ok, &QPushButton::clicked, &d, [&] {
    c = ServerChoice{};
    c.list_face = true;
    c.list_name = s(list->currentText());
    // The previously chosen entry goes in and the new one replaces it in chosen_, so it carries
    // over from one opening of the dialog to the next. The result also supplies the typed text and
    // the registered flag.
    const HostChoice h = choose_host(read_host_entries(), c.list_name, chosen_);
    chosen_ = h.entry;
    c.typed = h.typed;
    c.registered = h.registered;
    list_index_ = list->currentIndex();
    d.accept();
  });
  // There is no network neighbourhood to browse here: the computer's name is
  // asked for, and taken as the typed text.
  QObject::connect(browse, &QPushButton::clicked, &d, [&] {
    bool given = false;
    const QString name = QInputDialog::getText(&d, "Select a Computer", u("计算机名称"), QLineEdit::Normal, {}, &given);
    // A cancelled or blank name returns to the server dialog, which stays open.
    if (!given || name.trimmed().isEmpty()) return;
    typed->setCurrentText(name.trimmed());
    // Clicking the button in code runs the typed page's OK handler, so a browsed name enters the
    // history and closes the dialog like a typed one.
    typed_ok->click();
  });
  for (QPushButton* b : {typed_cancel, list_cancel}) QObject::connect(b, &QPushButton::clicked, &d, &QDialog::reject);
  (faces->currentWidget() == list_face ? list_ok : typed_ok)->setFocus();
  // The handlers hold references to locals of this method; that works because exec returns only
  // after the dialog has ended.
  const bool ok = d.exec() == QDialog::Accepted;
  // The page is remembered even after a cancel, unlike the selections, which only the OK handlers
  // store. The history written next is unchanged in that case.
  list_face_ = faces->currentWidget() == list_face;
  write_host_history(history);
  return ok;
}

void QtDialogs::patrol_setup() {
  PatrolDialog d(owner_);
  d.exec();
}

void QtDialogs::full_screen() {
  // Without a client there are no pictures to show, so the call does nothing.
  if (!client_) return;
  FullScreenWindow w(*client_, popup_, owner_);
  w.exec();
}

bool QtDialogs::compression(CompressionFields& f) {
  QDialog d(owner_);
  d.setWindowTitle(u("压缩设置"));
  auto* form = new QFormLayout(&d);
  auto slider = [&](int lo, int hi, int v) {
    auto* sl = new QSlider(Qt::Horizontal, &d);
    // The range must come before the value: a new QSlider ends at 99, so the default frames value
    // 100 would be cut to 99.
    sl->setRange(lo, hi);
    sl->setValue(v);
    return sl;
  };
  auto* quality = slider(0, 100, f.values.quality);
  auto* rate = slider(0, 100, f.values.rate);
  auto* frames = slider(0, 100, f.values.frames);
  // The labels get their first text here, because the sliders were set before valueChanged was
  // connected and the signal reports later changes only.
  auto* rate_label = new QLabel(q(data_rate_label(f.values.rate)), &d);
  auto* frame_label = new QLabel(q(frame_rate_label(f.values.frames)), &d);
  QObject::connect(rate, &QSlider::valueChanged, &d, [&](int v) { rate_label->setText(q(data_rate_label(v))); });
  QObject::connect(frames, &QSlider::valueChanged, &d, [&](int v) { frame_label->setText(q(frame_rate_label(v))); });
  auto* key = new QLineEdit(QString::number(f.values.key), &d);
  auto* minutes = new QSpinBox(&d);
  minutes->setRange(0, 100000);
  minutes->setValue(f.values.record_time);
  auto* drive = new QComboBox(&d);
  for (char c = 'C'; c <= 'Z'; ++c) drive->addItem(QString("%1:").arg(c));
  // The combo is not editable, so this only selects a matching item: "M:" is found, while text
  // outside C: to Z: leaves the first drive selected.
  drive->setCurrentText(q(f.values.record_disk));
  auto* out_buf = slider(255, 81960, f.values.audio_out_buf);
  out_buf->setSingleStep(255);
  auto* in_buf = slider(255, 8196, f.values.audio_in_buf);
  auto* timeout = new QSpinBox(&d);
  // A stored value outside the range is moved to its nearest end: 5 shows as 10, and 10 is what
  // take returns.
  timeout->setRange(10, 600);
  timeout->setValue(f.values.time_out);
  form->addRow(u("质量"), quality);
  form->addRow(u("数据率"), rate);
  form->addRow("", rate_label);
  form->addRow(u("帧率"), frames);
  form->addRow("", frame_label);
  form->addRow(u("关键帧"), key);
  form->addRow(u("录像时间"), minutes);
  form->addRow(u("盘符"), drive);
  form->addRow(u("音频输出缓冲"), out_buf);
  form->addRow(u("音频输入缓冲"), in_buf);
  form->addRow(new QLabel(u("注：音频输入缓冲在下次发话开始有效."), &d));
  form->addRow(u("系统未接收到数据的超时重连秒数"), timeout);
  // Starts from a copy of the caller's options, so settings without a control here pass through
  // unchanged. Save and OK share it and so read the controls alike.
  auto take = [&] {
    Options o = f.values;
    o.quality = quality->value();
    o.rate = rate->value();
    o.frames = frames->value();
    // The field is free text; anything that is not a whole number gives 0.
    o.key = key->text().toInt();
    o.record_time = minutes->value();
    o.record_disk = s(drive->currentText());
    o.audio_out_buf = out_buf->value();
    o.audio_in_buf = in_buf->value();
    o.time_out = timeout->value();
    return o;
  };
  auto* buttons = ok_cancel(&d);
  auto* save = buttons->addButton(u("保存"), QDialogButtonBox::ApplyRole);
  // Saving writes the file at once and leaves the dialog open. A cancel afterwards returns false
  // with f.values unchanged, yet save_pressed stays true, so the caller has to look at it
  // separately from the result.
  QObject::connect(save, &QPushButton::clicked, &d, [&] {
    write_compression(take());
    f.save_pressed = true;
  });
  form->addRow(buttons);
  if (d.exec() != QDialog::Accepted) return false;
  f.values = take();
  return true;
}

bool QtDialogs::fetch(FetchFields& f) {
  QDialog d(owner_);
  d.setWindowTitle(u("获取服务端信息"));
  auto* form = new QFormLayout(&d);
  auto* pass = new QLineEdit(&d);
  pass->setEchoMode(QLineEdit::Password);
  auto* settings = new QRadioButton(u("系统设置信息"), &d);
  auto* journal = new QRadioButton(u("系统工作日志"), &d);
  settings->setChecked(true);
  auto* date = new QDateEdit(QDate::currentDate(), &d);
  date->setDisplayFormat("yyyy-MM-dd");
  auto* days = new QSpinBox(&d);
  days->setRange(1, 365);
  // The settings choice is active at the start and toggled fires only on a change, so the
  // journal's fields are disabled by hand first.
  date->setEnabled(false);
  days->setEnabled(false);
  QObject::connect(journal, &QRadioButton::toggled, &d, [&](bool on) {
    date->setEnabled(on);
    days->setEnabled(on);
  });
  form->addRow(u("请输入SUPER密码:"), pass);
  form->addRow(settings);
  form->addRow(journal);
  form->addRow(u("日志开始日期："), date);
  form->addRow(u("日志天数:"), days);
  form->addRow(ok_cancel(&d));
  if (d.exec() != QDialog::Accepted) return false;
  f.password = s(pass->text());
  // Kind 1 asks for the settings and 2 for the journal. The date and days are filled in for both,
  // though their fields are enabled only for the journal.
  f.kind = journal->isChecked() ? 2 : 1;
  f.year = date->date().year();
  f.month = date->date().month();
  f.day = date->date().day();
  f.days = days->value();
  return true;
}

bool QtDialogs::input(const std::string& caption, const std::string& prompt, std::string& value) {
  bool ok = false;
  const QString t = QInputDialog::getText(owner_, q(caption), q(prompt), QLineEdit::Normal, q(value), &ok);
  // The value changes only on OK; an emptied field confirmed with OK counts as an answer and
  // returns true.
  if (ok) value = s(t);
  return ok;
}

void QtDialogs::show_state(const std::vector<std::string>& entries) {
  QDialog d(owner_);
  d.setWindowTitle(u("当前网络服务器连接状态"));
  d.setObjectName("state_from");
  auto* v = new QVBoxLayout(&d);
  auto* memo = new QPlainTextEdit(&d);
  // The window tests find the memo by this name.
  memo->setObjectName("StateMemo");
  memo->setReadOnly(true);
  for (const auto& e : entries) memo->appendPlainText(q(e));
  v->addWidget(memo);
  // The server's answers arrive while the dialog is open: they are added as
  // they come.
  size_t shown = entries.size();
  // The timer fires inside the event loop of exec. Without a client nothing is connected to it and
  // the memo keeps the lines it was given.
  QTimer follow;
  if (client_)
    QObject::connect(&follow, &QTimer::timeout, &d, [&] {
      const auto& now = client_->model().state_entries;
      // A list shorter than what is shown has been started anew, so the memo is too: with 5 lines
      // shown and 2 in the list, the memo is cleared and both are added. Otherwise only lines from
      // position shown onwards are appended.
      if (now.size() < shown) shown = 0, memo->clear();
      for (; shown < now.size(); ++shown) memo->appendPlainText(q(now[shown]));
    });
  follow.start(100);
  d.exec();
}

void QtDialogs::about() {
  QMessageBox::about(owner_, u("关于"),
                     u("Remoteview\n远程视频客户端\nVQL video recorder system\n"));
}

}  // namespace remoteview::ui
