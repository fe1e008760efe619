#include "bellwatch/ui/main_window.h"

#include <QStyle>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "bellwatch/ui/options_window.h"

namespace bellwatch::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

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
    refresh();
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
  connect(grid1_, &QTableWidget::cellDoubleClicked, this,
          [this] { double_click(grid1_, receiver_.current()); });
  connect(grid2_, &QTableWidget::cellDoubleClicked, this,
          [this] { double_click(grid2_, receiver_.history()); });
  refresh();
}

MainWindow::~MainWindow() = default;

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
  if (tray_) {
    tray_->show();
  } else {
    showMinimized();
  }
  return listening;
}

void MainWindow::fill(QTableWidget* g, const std::vector<Row>& rows) {
  g->setRowCount(int(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c = 0; c < kColumns; ++c) {
      auto* item = g->item(int(r), c);
      if (!item) {
        item = new QTableWidgetItem();
        g->setItem(int(r), c, item);
      }
      item->setText(q(rows[r][size_t(c)]));
    }
  }
}

void MainWindow::refresh() {
  fill(grid1_, receiver_.current());
  fill(grid2_, receiver_.history());
  QPalette p = bar_->palette();
  p.setColor(QPalette::Window, receiver_.bar() == BarColour::Red ? kRed : kGreyText);
  bar_->setPalette(p);
  bar_->update();
}

void MainWindow::bring_out_of_tray() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::end_program() {
  ended_ = true;
  if (tray_) tray_->hide();
  QCoreApplication::quit();
}

void MainWindow::hide_to_tray() {
  receiver_.hidden_to_tray();
  if (tray_) hide();
  else showMinimized();
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Closing only hides: the program ends through "Exit".
  e->ignore();
  if (!ended_) hide_to_tray();
  else e->accept();
}

void MainWindow::double_click(QTableWidget* g, const std::vector<Row>& rows) {
  const auto ranges = g->selectedRanges();
  if (ranges.isEmpty()) return;
  // Grid rows count the header as row 0.
  receiver_.grid_double_click(rows, ranges.first().topRow() + 1, ranges.first().bottomRow() + 1);
}

void MainWindow::show_options() {
  OptionsWindow w(receiver_, this);
  w.exec();
}

}  // namespace bellwatch::ui
