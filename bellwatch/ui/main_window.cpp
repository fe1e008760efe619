#include "bellwatch/ui/main_window.h"

#include <QStyle>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "bellwatch/ui/options_window.h"
#include "platform/text.h"

namespace bellwatch::ui {

namespace {

// A record's texts are code page 936 bytes (the lists keep them as received,
// for forwarding); they are shown decoded.
QString from_record(const std::string& s) { return QString::fromStdString(plat::cp936_to_utf8(s)); }

// The system's grey-text colour and the alarm red.
const QColor kGreyText(0x80, 0x80, 0x80);
const QColor kRed(0xFF, 0x00, 0x00);

QIcon bell_icon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0xE0, 0x20, 0x20));
  p.setPen(Qt::black);
  p.drawEllipse(2, 1, 12, 12);
  p.drawRect(6, 12, 4, 3);
  return QIcon(pm);
}

}  // namespace

MainWindow::MainWindow() : receiver_(*this) {
  setWindowTitle(kWindowTitle);
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel("Current Alarm", this));
  grid1_ = make_grid();
  v->addWidget(grid1_, 1);
  v->addWidget(new QLabel("History Alarm", this));
  grid2_ = make_grid();
  v->addWidget(grid2_, 2);
  bar_ = new QFrame(this);
  bar_->setFixedHeight(12);
  bar_->setAutoFillBackground(true);
  bar_->setFrameShape(QFrame::Panel);
  bar_->setFrameShadow(QFrame::Sunken);
  v->addWidget(bar_);
  // What went wrong with the options file at start, and what the options
  // fell back to; hidden while there is nothing to say.
  notice_ = new QLabel(this);
  notice_->setWordWrap(true);
  notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  notice_->hide();
  v->addWidget(notice_);
  auto* buttons = new QHBoxLayout();
  accept_ = new QPushButton("Accept", this);
  close_ = new QPushButton("Close", this);
  option_ = new QPushButton("Option", this);
  buttons->addStretch(1);
  buttons->addWidget(accept_);
  buttons->addWidget(close_);
  buttons->addWidget(option_);
  v->addLayout(buttons);
  // As much wider than the design's 520 pixels as the columns grew.
  int grown = 0;
  for (int c = 0; c < kColumns; ++c) grown += grid1_->columnWidth(c) - kColumnWidths[c];
  resize(520 + grown, 460);

  tray_menu_ = new QMenu(this);
  restore_ = tray_menu_->addAction("Restore");
  exit_ = tray_menu_->addAction("Exit");
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(bell_icon(), this);
    tray_->setToolTip("Alarm Recive");
    tray_->setContextMenu(tray_menu_);
  }
  setWindowIcon(bell_icon());

  connect(accept_, &QPushButton::clicked, this, [this] {
    receiver_.accept();
    show_bar();
  });
  connect(close_, &QPushButton::clicked, this, [this] { hide_to_tray(); });
  connect(option_, &QPushButton::clicked, this, [this] { show_options(); });
  connect(restore_, &QAction::triggered, this, [this] {
    receiver_.restored();
    showNormal();
    raise();
    activateWindow();
  });
  connect(exit_, &QAction::triggered, this, [this] { end_program(); });
  connect(grid1_, &QTableWidget::cellDoubleClicked, this, [this] { double_click(ListId::Current); });
  connect(grid2_, &QTableWidget::cellDoubleClicked, this, [this] { double_click(ListId::History); });
  refresh();
}

MainWindow::~MainWindow() = default;

void MainWindow::contextMenuEvent(QContextMenuEvent* e) {
  // Without a tray its menu is the window's own: the only way to "Exit".
  if (tray_) {
    e->ignore();
    return;
  }
  tray_menu_->popup(e->globalPos());
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Without a tray, the user puts the window away by minimising it and
  // brings it back from the task bar: that is what hiding to the tray and
  // "Restore" are there, and the shown flag follows it. An alarm bringing the
  // window out leaves the flag alone, as it does with a tray.
  if (tray_ || by_program_ || e->type() != QEvent::WindowStateChange) return;
  const bool was_minimised = static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized;
  if (isMinimized()) receiver_.hidden_to_tray();
  else if (was_minimised) receiver_.restored();
}

// A column's width: its design width, or wider where its title or (for the
// state column) the state words need more room in the lists' face.
int MainWindow::column_width(QTableWidget* g, int c) {
  const QFontMetrics fm(g->font());
  QStyle* st = g->style();
  const int head_pad = 2 * st->pixelMetric(QStyle::PM_HeaderMargin, nullptr, g->horizontalHeader()) + 2;
  const int cell_pad = 2 * (st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1) + 2;
  int w = std::max(kColumnWidths[c], fm.horizontalAdvance(QString::fromLatin1(kColumnTitles[c])) + head_pad);
  if (c == kColState)
    for (const char* word : {"Alarm", "Stop"}) w = std::max(w, fm.horizontalAdvance(QString::fromLatin1(word)) + cell_pad);
  return w;
}

QTableWidget* MainWindow::make_grid() {
  auto* g = new QTableWidget(1, kColumns, this);
  // The columns are narrow: a small face, as the lists were drawn with.
  QFont small = g->font();
  small.setPointSizeF(std::max(6.5, small.pointSizeF() - 2.0));
  g->setFont(small);
  g->horizontalHeader()->setFont(small);
  QStringList titles;
  for (int c = 0; c < kColumns; ++c) titles << kColumnTitles[c];
  g->setHorizontalHeaderLabels(titles);
  for (int c = 0; c < kColumns; ++c) g->setColumnWidth(c, column_width(g, c));
  g->verticalHeader()->setVisible(false);
  g->verticalHeader()->setDefaultSectionSize(18);
  g->verticalHeader()->setMinimumSectionSize(18);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return g;
}

bool MainWindow::start(const std::vector<std::string>& args, uint16_t port) {
  const bool listening = receiver_.start(args, port);
  show_notice();
  if (tray_) {
    tray_->show();
  } else {
    showMinimized();
  }
  return listening;
}

void MainWindow::fill(ListId list) {
  const auto& rows = receiver_.list(list);
  grid(list)->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) show_row(list, r);
}

void MainWindow::show_row(ListId list, size_t row) {
  QTableWidget* g = grid(list);
  const Row& texts = receiver_.list(list)[row];
  for (int c = 0; c < kColumns; ++c) {
    auto* item = g->item(int(row), c);
    if (!item) {
      item = new QTableWidgetItem();
      g->setItem(int(row), c, item);
    }
    item->setText(from_record(texts[size_t(c)]));
  }
}

void MainWindow::row_changed(ListId list, size_t row) { show_row(list, row); }

void MainWindow::row_added(ListId list) {
  QTableWidget* g = grid(list);
  g->insertRow(g->rowCount());
  show_row(list, size_t(g->rowCount() - 1));
}

void MainWindow::row_removed(ListId list, size_t row) { grid(list)->removeRow(int(row)); }

void MainWindow::refresh() {
  fill(ListId::Current);
  fill(ListId::History);
  show_bar();
  show_notice();
}

void MainWindow::show_notice() {
  const QString text = QString::fromStdString(receiver_.options_damage());
  if (notice_->text() != text) notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
}

void MainWindow::show_bar() {
  QPalette p = bar_->palette();
  p.setColor(QPalette::Window, receiver_.bar() == BarColour::Red ? kRed : kGreyText);
  bar_->setPalette(p);
  bar_->update();
}

void MainWindow::bring_out_of_tray() {
  // Out and in front already: the window manager is not asked again.
  if (isVisible() && !isMinimized() && isActiveWindow()) return;
  by_program_ = true;
  showNormal();
  raise();
  activateWindow();
  by_program_ = false;
}

void MainWindow::end_program() {
  ended_ = true;
  if (tray_) tray_->hide();
  QCoreApplication::quit();
}

void MainWindow::hide_to_tray() {
  receiver_.hidden_to_tray();
  by_program_ = true;
  if (tray_) hide();
  else showMinimized();
  by_program_ = false;
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Closing only hides: the program ends through "Exit".
  e->ignore();
  if (!ended_) hide_to_tray();
  else e->accept();
}

void MainWindow::double_click(ListId list) {
  const auto ranges = grid(list)->selectedRanges();
  if (ranges.isEmpty()) return;
  // Grid rows count the header as row 0.
  receiver_.grid_double_click(list, ranges.first().topRow() + 1, ranges.first().bottomRow() + 1);
}

void MainWindow::show_options() {
  OptionsWindow w(receiver_, this);
  w.exec();
  show_notice();
}

}  // namespace bellwatch::ui
