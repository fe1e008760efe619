/*
 * Shows the status model in Qt widgets and passes the user's clicks back to it. The widgets hold
 * no state of their own: a change in the model leads to status_changed, which queues refresh on
 * the dialog's thread, and refresh rebuilds the lists, boxes and visibility from the model. User
 * actions go the other way, as commands, box clicks or a slot selection.
 */
#include "vidhost/qt/status_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTreeWidget>

namespace vidhost::qt {

namespace {

QString t(int number) { return QString::fromStdString(status::text(number)); }

// Dialog units of the window's layout to pixels.
QRect du(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }

QIcon tray_icon() {
  QPixmap p(32, 32);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(40, 90, 170));
  g.setPen(Qt::NoPen);
  g.drawRoundedRect(2, 8, 20, 16, 3, 3);
  g.drawPolygon(QPolygon({QPoint(22, 13), QPoint(30, 8), QPoint(30, 24), QPoint(22, 19)}));
  return QIcon(p);
}

}  // namespace

StatusDialog::StatusDialog(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Integer division rounds down: 312 by 227 units become 468 by 368 pixels.
  setFixedSize(du(0, 0, 312, 227).size());

  clients_ = new QTreeWidget(this);
  clients_->setGeometry(du(7, 7, 298, 90));
  clients_->setRootIsDecorated(false);
  clients_->setSelectionMode(QAbstractItemView::SingleSelection);
  clients_->setColumnCount(6);
  // Text numbers in column order, with 7 ahead of 6. refresh fills the columns by index, so a
  // change of order here needs the same change there.
  const int headers[6] = {2, 3, 4, 5, 7, 6};
  const int widths[6] = {30, 116, 80, 80, 80, 40};
  QStringList labels;
  for (int h : headers) labels << t(h);
  clients_->setHeaderLabels(labels);
  for (int i = 0; i < 6; ++i) clients_->setColumnWidth(i, widths[i]);

  disconnect_ = new QPushButton(t(8), this);
  disconnect_->setGeometry(du(7, 101, 50, 14));
  close_ = new QPushButton(t(9), this);
  close_->setGeometry(du(58, 101, 50, 14));
  close_->setDefault(true);
  encrypt_ = new QCheckBox(t(10), this);
  encrypt_->setGeometry(du(115, 103, 60, 10));
  registry_ = new QCheckBox(t(11), this);
  registry_->setGeometry(du(177, 103, 77, 10));
  recompress_ = new QCheckBox(t(48), this);
  recompress_->setGeometry(du(255, 103, 55, 10));

  log_ = new QListWidget(this);
  log_->setGeometry(du(7, 118, 298, 102));
  log_->setUniformItemSizes(true);

  connect(disconnect_, &QPushButton::clicked, this, [] { status::command(status::kCmdDisconnect); });
  connect(close_, &QPushButton::clicked, this, [] { status::command(status::kCmdClose); });
  // clicked comes only from the user, whereas toggled would also fire when refresh calls
  // setChecked.
  connect(encrypt_, &QCheckBox::clicked, this, [](bool on) { status::box_clicked(status::kBoxEncrypt, on); });
  connect(registry_, &QCheckBox::clicked, this, [](bool on) { status::box_clicked(status::kBoxRegistry, on); });
  connect(recompress_, &QCheckBox::clicked, this,
          [](bool on) { status::box_clicked(status::kBoxRecompress, on); });
  connect(clients_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const auto sel = clients_->selectedItems();
    // Column 0 shows the slot number plus one, so a row reading 3 selects slot 2; no selection is
    // passed on as -1.
    status::select_slot(sel.isEmpty() ? -1 : sel.front()->text(0).toInt() - 1);
  });

  // Without a system tray tray_ stays null, and tray() returns that null.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(tray_icon(), this);
    tray_->setToolTip(t(1));
    auto* menu = new QMenu(this);
    menu->addAction(t(18), this, [] { status::command(status::kCmdShow); });
    tray_->setContextMenu(menu);
    tray_->show();
  }
  // Attached before the first refresh, so that a change made while it reads the model still queues
  // another one.
  status::attach_view(this);
  refresh();
}

StatusDialog::~StatusDialog() { status::detach_view(this); }

QCheckBox* StatusDialog::box(int id) const {
  switch (id) {
    case status::kBoxEncrypt: return encrypt_;
    case status::kBoxRegistry: return registry_;
    case status::kBoxRecompress: return recompress_;
    default: return nullptr;
  }
}

QPushButton* StatusDialog::button(int id) const {
  if (id == status::kCmdDisconnect) return disconnect_;
  if (id == status::kCmdClose) return close_;
  return nullptr;
}

// exchange returns the old value, so of a burst of changes only the first queues a call.
void StatusDialog::status_changed() {
  // Any thread: one refresh at a time is queued to the dialog's thread.
  if (!refresh_pending_.exchange(true)) QMetaObject::invokeMethod(this, "refresh", Qt::QueuedConnection);
}

void StatusDialog::refresh() {
  // Cleared before the model is read: a change that arrives during the rebuild then queues a new
  // refresh instead of being lost.
  refresh_pending_ = false;
  setWindowTitle(QString::fromStdString(status::caption()));

  const auto rows = status::client_rows();
  const int selected = status::selected_slot();
  {
    // Clearing the list would otherwise emit itemSelectionChanged and overwrite the model's
    // selection with -1.
    const QSignalBlocker block(clients_);
    clients_->clear();
    for (const auto& r : rows) {
      auto* item = new QTreeWidgetItem(clients_);
      item->setText(0, QString::number(r.id));
      item->setText(1, QString::fromStdString(r.address));
      item->setText(2, QString::fromStdString(r.user));
      item->setText(3, QString::fromStdString(r.camera));
      item->setText(4, QString::fromStdString(r.link_time));
      item->setText(5, QString::fromStdString(r.status));
      // Selected slot 2 matches the row with id 3. The rows are new items each time, so the
      // selection has to be set again.
      if (r.id == selected + 1) item->setSelected(true);
    }
  }

  const auto lines = status::log_lines();
  {
    const QSignalBlocker block(log_);
    const bool at_end = log_->count() == 0 || log_->currentRow() == log_->count() - 1;
    log_->clear();
    QStringList all;
    all.reserve(int(lines.size()));
    for (const auto& l : lines) all << QString::fromStdString(l);
    log_->addItems(all);
    if (at_end && log_->count() > 0) log_->scrollToBottom();
  }

  for (int id : {status::kBoxEncrypt, status::kBoxRegistry, status::kBoxRecompress}) {
    const QSignalBlocker block(box(id));
    box(id)->setChecked(status::box_checked(id));
  }

  // The model decides whether the window shows; setVisible is called only when the widget differs
  // from it.
  if (status::visible() != isVisible()) setVisible(status::visible());
}

void StatusDialog::closeEvent(QCloseEvent* e) {
  // Ignoring the event stops Qt from hiding the window by itself; the command gives the model the
  // same request as the Close button.
  e->ignore();  // the window only hides
  status::command(status::kCmdClose);
}

}  // namespace vidhost::qt
