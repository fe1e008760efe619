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
#include <QVBoxLayout>

#include "remoteview/app/host_list.h"
#include "remoteview/app/settings.h"

namespace remoteview::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }
QString u(const char* t) { return QString::fromUtf8(t); }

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
  if (d.exec() != QDialog::Accepted) return false;
  f.user = s(user->text());
  f.password = s(pass->text());
  f.keep = keep->isChecked();
  return true;
}

bool QtDialogs::server(ServerChoice& c) {
  QDialog d(owner_);
  d.setWindowTitle(u("视频服务器"));
  auto* v = new QVBoxLayout(&d);
  v->addWidget(new QLabel(u("输入服务器名称或IP地址"), &d));
  auto* typed = new QComboBox(&d);
  typed->setEditable(true);
  auto history = read_host_history();
  for (const auto& h : history) typed->addItem(q(h));
  v->addWidget(typed);
  auto* reg = new QCheckBox(u("该服务器名称为网上注册名称"), &d);
  v->addWidget(reg);
  auto* list = new QComboBox(&d);
  const auto hosts = read_host_entries();
  for (const auto& h : hosts)
    if (!h.name.empty()) list->addItem(q(h.name));
  auto* use_list = new QCheckBox(u("请选择连接对象"), &d);
  v->addWidget(use_list);
  v->addWidget(list);
  v->addWidget(ok_cancel(&d));
  const bool ok = d.exec() == QDialog::Accepted;
  if (ok && use_list->isChecked() && list->count() > 0) {
    c.list_face = true;
    c.list_name = s(list->currentText());
    const HostChoice h = choose_host(hosts, c.list_name, HostEntry{});
    c.typed = h.typed;
    c.registered = h.registered;
  } else if (ok) {
    c.typed = s(typed->currentText());
    c.registered = reg->isChecked();
    bool known = false;
    for (const auto& h : history) known = known || h == c.typed;
    if (!c.typed.empty() && !known) history.push_back(c.typed);
  }
  write_host_history(history);
  return ok;
}

bool QtDialogs::compression(CompressionFields& f) {
  QDialog d(owner_);
  d.setWindowTitle(u("压缩设置"));
  auto* form = new QFormLayout(&d);
  auto slider = [&](int lo, int hi, int v) {
    auto* sl = new QSlider(Qt::Horizontal, &d);
    sl->setRange(lo, hi);
    sl->setValue(v);
    return sl;
  };
  auto* quality = slider(0, 100, f.values.quality);
  auto* rate = slider(0, 100, f.values.rate);
  auto* frames = slider(0, 100, f.values.frames);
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
  drive->setCurrentText(q(f.values.record_disk));
  auto* out_buf = slider(255, 81960, f.values.audio_out_buf);
  out_buf->setSingleStep(255);
  auto* in_buf = slider(255, 8196, f.values.audio_in_buf);
  auto* timeout = new QSpinBox(&d);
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
  auto take = [&] {
    Options o = f.values;
    o.quality = quality->value();
    o.rate = rate->value();
    o.frames = frames->value();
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
  auto* days = new QSpinBox(&d);
  days->setRange(1, 365);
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
  if (ok) value = s(t);
  return ok;
}

void QtDialogs::show_state(const std::vector<std::string>& entries) {
  QDialog d(owner_);
  d.setWindowTitle(u("当前网络服务器连接状态"));
  auto* v = new QVBoxLayout(&d);
  auto* memo = new QPlainTextEdit(&d);
  memo->setReadOnly(true);
  for (const auto& e : entries) memo->appendPlainText(q(e));
  v->addWidget(memo);
  d.exec();
}

void QtDialogs::about() {
  QMessageBox::about(owner_, u("关于"),
                     u("Remoteview\n远程视频客户端\nVQL video recorder system\n"));
}

}  // namespace remoteview::ui
