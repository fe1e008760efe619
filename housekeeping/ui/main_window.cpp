#include "housekeeping/ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QApplication>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>

#include "housekeeping/logic/backup.h"
#include "housekeeping/logic/disk_tools.h"
#include "housekeeping/logic/preview.h"
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/msgbox.h"
#include "platform/qt/window_frame.h"
#include "platform/text.h"

namespace housekeeping::ui {

namespace {

QString T(int n) { return QString::fromStdString(plat::text(n)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

int Box(const std::string& text, unsigned flags) { return plat::message_box(text, plat::text(1), flags); }

std::string thousands(int64_t v) {
  std::string s = std::to_string(v < 0 ? -v : v);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return (v < 0 ? "-" : "") + s;
}

// Columns a character takes in a file-list line: its bytes of code page 936
// (a Chinese character two, ASCII one), as the line is laid out.
int line_columns(QChar c) {
  if (c.unicode() < 0x80) return 1;
  return int(plat::utf8_to_cp936(QString(c).toStdString()).size());
}

// The file-list lines and their header are drawn on one grid: every
// character starts at its column times the width of "0" in the font (its
// exact, fractional width), so a Chinese camera title, whose glyphs need not
// be two digits wide, leaves the columns after it under their headers, and
// a header's title begins on the pixel its column's values begin on.
qreal grid_step(const QFont& font) { return QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')); }

int grid_columns(const QString& text) {
  int columns = 0;
  for (const QChar c : text) columns += line_columns(c);
  return columns;
}

// Draws `text` on the grid from `left`, its base line at `y`. The text came
// from code page 936: every character is one UTF-16 unit.
void draw_on_grid(QPainter* painter, qreal left, int y, const QString& text) {
  const qreal step = grid_step(painter->font());
  int column = 0;
  for (const QChar c : text) {
    painter->drawText(QPointF(left + column * step, y), QString(c));
    column += line_columns(c);
  }
}

// The header over the file list: a label whose text is drawn on the lines'
// grid, from its indent.
class GridLabel : public QLabel {
 public:
  using QLabel::QLabel;

  QSize sizeHint() const override {
    const QFontMetricsF fm(font());
    return QSize(indent() + int(std::ceil(grid_columns(text()) * grid_step(font()))) + 1,
                 int(std::ceil(fm.height())));
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics fm(font());
    draw_on_grid(&painter, indent(), (height() - fm.height()) / 2 + fm.ascent(), text());
  }
};

// Draws a file-list line on the grid. Check box, selection and focus are the
// style's.
class LineGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QString text = o.text;
    o.text.clear();
    const QWidget* w = o.widget;
    QStyle* st = w ? w->style() : QApplication::style();
    st->drawControl(QStyle::CE_ItemViewItem, &o, painter, w);
    o.text = text;
    const QRect r = st->subElementRect(QStyle::SE_ItemViewItemText, &o, w);
    const int margin = st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
    const QFontMetrics fm(o.font);
    painter->save();
    painter->setFont(o.font);
    const bool selected = o.state & QStyle::State_Selected;
    painter->setPen(o.palette.color(o.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                                    selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setClipRect(r);
    draw_on_grid(painter, r.left() + margin, r.top() + (r.height() - fm.height()) / 2 + fm.ascent(), text);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // As wide as the line's columns of digits.
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    o.text = QString(grid_columns(o.text), QLatin1Char('0'));
    const QWidget* w = o.widget;
    QStyle* st = w ? w->style() : QApplication::style();
    return st->sizeFromContents(QStyle::CT_ItemViewItem, &o, QSize(), w);
  }
};

std::string gigabytes(uint64_t bytes) {
  const std::string mb = FormatMB(double(bytes) / 1024 / 1024 / 1024);
  return mb.substr(0, mb.size() - 2);
}

// How long a disk tool asked to end (the window closed) has before it is
// killed: real time, as it is another process's.
constexpr std::chrono::milliseconds kToolGrace{2000};

// What a backup ends with: "Data backup finished!" when every file made it,
// else a headline that says it failed, and why for each file.
constexpr char kFailedStatus[] = "Failed";
std::string Outcome(const std::vector<std::string>& failures) {
  if (failures.empty()) return plat::text(82);
  std::string text = "Data backup failed!\n";
  for (const auto& f : failures) text += "\n" + f;
  return text;
}

// The links the lists passed over since the last outcome, said once in the
// outcome that follows: a link in the recording tree leads out of it, so
// what it leads to is neither listed, backed up nor deleted.
std::string LinksNote(RecordingTree& tree) {
  std::string text;
  for (const auto& l : tree.TakeLinksFound()) text += "\n" + l;
  return text.empty() ? "" : "\n\nLinks in the recording tree, not followed:" + text;
}

// A label that asks for its whole text's room but takes what its row has:
// a text too long for it is shown shortened in the middle (its end kept),
// and whole as its tip. Its text stays whole: the backup set's name is read
// from it.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QStringLiteral("...Backup_")), QLabel::minimumSizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    const QRect r = contentsRect();
    g.setPen(palette().color(foregroundRole()));
    g.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()));
  }
};

// A list box whose entries come from the site's names (servers, cameras,
// drive labels, set numbers): as wide as `chars` characters ask, however
// long a name is, so that no name widens the window past the screen; an
// entry too long for it is shortened, and whole as the box's tip.
void KeepNamesNarrow(QComboBox* c, int chars) {
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMinimumContentsLength(chars);
  QObject::connect(c, &QComboBox::currentTextChanged, c, [c](const QString& t) { c->setToolTip(t); });
}

QCheckBox* Check(QWidget* parent, const char* name, int text, bool on = true) {
  auto* c = new QCheckBox(T(text), parent);
  c->setObjectName(name);
  c->setChecked(on);
  return c;
}
QPushButton* Button(QWidget* parent, const char* name, int text) {
  auto* b = new QPushButton(T(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}
QLabel* Label(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

TMainFrm::TMainFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("TMainFrm");
  setWindowTitle(T(1) + " Ver 1.1");
  setFixedSize(650, 353);
  b_.lines = &b_lines_;
  d_.lines = &d_lines_;

  // A pause that a previous run left in place is undone first, and the
  // copies it staged for a CD, or left unfinished in a backup set, are
  // removed.
  if (PauseRecordExists()) ResumeRecorder();
  RemoveLeftStaging();
  RemoveLeftCopies();
  cd_program_ = plat::get_private_profile_string("System", "WriteCDProgram", "", kSystemIni).substr(0, 250);
  plat::write_private_profile_string("System", "WriteCDProgram", cd_program_, kSystemIni);
  b_.tree.set_wanted(plat::get_private_profile_int("System", "BackupMode", 0, kSystemIni) == 0
                         ? plat::DriveType::Fixed
                         : plat::DriveType::Removable);

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(4, 4, 4, 4);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PageControl1");
  lay->addWidget(tabs_);
  tabs_->addTab(build_backup_page(), T(2));
  tabs_->addTab(build_remove_page(), T(30));
  tabs_->addTab(build_disk_page(), T(40));

  preview_watch_ = new QTimer(this);
  preview_watch_->setInterval(500);
  connect(preview_watch_, &QTimer::timeout, this, [this] { WatchPreviews(); });

  fill_servers(b_);
  fill_servers(d_);
  ServerNameBCombChange();
  FormatDiskCombChange();
  // The designed width, or what the file lists need beside the page's
  // other controls.
  setFixedSize(std::max(650, sizeHint().width()), 353);
}

TMainFrm::~TMainFrm() {
  // The window is gone already: its tools are ended (within their grace).
  end_tools();
  if (worker_.joinable()) worker_.join();
  for (auto& t : tool_threads_)
    if (t.joinable()) t.join();
  // Nothing the window started outlives it: the players still open, and
  // whatever a tool started that runs on after the tool ended, are asked to
  // end and killed after the grace. The players' output is not kept.
  std::vector<int> left;
  {
    std::lock_guard lock(tool_pids_mutex_);
    left = tool_groups_;
  }
  for (const Preview& p : previews_) left.push_back(p.pid);
  plat::end_groups(left, uint32_t(kToolGrace.count()));
  for (const Preview& p : previews_) {
    std::error_code ec;
    std::filesystem::remove(p.log, ec);
  }
}

void TMainFrm::closeEvent(QCloseEvent* e) {
  if (busy() || copying_) {
    e->ignore();  // the CD thread resumes the recorder before the window may go
    return;
  }
  end_tools();
  QDialog::closeEvent(e);
}

void TMainFrm::end_tools() {
  // A tool does not outlive the window that started it: each is asked to
  // end, with what it started; the thread that awaits it kills the lot if
  // it has not ended after a short grace. The window does not wait for it.
  closing_ = true;
  std::lock_guard lock(tool_pids_mutex_);
  for (int pid : tool_groups_) plat::end_group(pid);
}

void TMainFrm::reject() {
  if (busy() || copying_) return;
  end_tools();
  QDialog::reject();
}

void TMainFrm::build_lists(QWidget* page, Page& p, const QString& sfx) {
  auto* g = new QGridLayout();
  g->addWidget(Label(page, "", T(3)), 0, 0);
  g->addWidget(Label(page, "", T(4)), 0, 1);
  g->addWidget(Label(page, "", T(6)), 0, 2);
  p.server = new QComboBox(page);
  p.camera = new QComboBox(page);
  p.date = new QComboBox(page);
  p.server->setObjectName("ServerName" + sfx + "Comb");
  p.camera->setObjectName("Camera" + sfx + "Comb");
  p.date->setObjectName("Date" + sfx + "Comb");
  // A long server or camera name does not widen the page: the list keeps its room.
  KeepNamesNarrow(p.server, 10);
  KeepNamesNarrow(p.camera, 10);
  g->addWidget(p.server, 1, 0);
  g->addWidget(p.camera, 1, 1);
  g->addWidget(p.date, 1, 2);
  const bool b = sfx == "B";
  p.alm = Check(page, b ? "ALMEventChk" : "ALMEventChk1", 16);
  p.pre = Check(page, b ? "PreEventChk" : "PreEventChk1", 17);
  p.rec = Check(page, b ? "RECEventChk" : "RecEventChk1", 18);
  p.sch = Check(page, b ? "SCHEventChk" : "SchEventChk1", 19);
  auto* ev = new QGridLayout();
  ev->addWidget(p.alm, 0, 0);
  ev->addWidget(p.pre, 0, 1);
  ev->addWidget(p.rec, 1, 0);
  ev->addWidget(p.sch, 1, 1);
  g->addLayout(ev, 2, 0, 1, 3);
  p.list = new QListWidget(page);
  p.list->setObjectName(b ? "BDataList" : "DDataList");
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(8);
  p.list->setFont(mono);
  p.list->setItemDelegate(new LineGridDelegate(p.list));
  // Wide enough for a whole line (95 columns), its check box and the
  // vertical scroll bar: event, size and drive need no sideways scrolling.
  {
    const QFontMetrics fm(mono);
    QStyle* st = p.list->style();
    p.list->setMinimumWidth(fm.horizontalAdvance(QString(95, QLatin1Char('0'))) +
                            st->pixelMetric(QStyle::PM_IndicatorWidth) +
                            4 * st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) +
                            st->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * p.list->frameWidth() + 16);
  }
  // The header in the lines' font and columns, its first character over the
  // lines' first: in from the list's left by its frame, the lines' check box
  // and the item's text margin, as the style lays a line out.
  auto* heads = new GridLabel(Q(FormatHeaderLine(S(T(4)), S(T(6)), S(T(10)), S(T(11)), S(T(12)), S(T(13)))), page);
  heads->setObjectName(b ? "BListHeader" : "DListHeader");
  heads->setFont(mono);
  {
    QStyleOptionViewItem o;
    o.initFrom(p.list);
    o.rect = QRect(0, 0, 600, 20);
    o.font = mono;
    o.fontMetrics = QFontMetrics(mono);
    o.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
    const int text_x = p.list->style()->subElementRect(QStyle::SE_ItemViewItemText, &o, p.list).x();
    const int margin = p.list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, p.list) + 1;
    heads->setMargin(0);
    heads->setIndent(p.list->frameWidth() + text_x + margin);
  }
  // The lines are wider than the list and scroll sideways; the header is as
  // wide as its text, in a strip as wide as the list, and scrolls with them.
  auto* strip = new QWidget(page);
  heads->setParent(strip);
  heads->resize(heads->sizeHint());
  strip->setFixedHeight(heads->height());
  p.list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  connect(p.list->horizontalScrollBar(), &QScrollBar::valueChanged, heads, [heads](int v) { heads->move(-v, 0); });
  g->addWidget(strip, 3, 0, 1, 3);
  g->addWidget(p.list, 4, 0, 1, 3);
  p.all = Check(page, b ? "SelectAllChk" : "SelectAllChk1", 15, false);
  p.count = Label(page, b ? "CountBackup" : "CountErase", "0");
  auto* row = new QHBoxLayout();
  row->addWidget(p.all);
  row->addWidget(Label(page, "", T(20)));
  row->addWidget(p.count);
  row->addStretch();
  g->addLayout(row, 5, 0, 1, 3);
  static_cast<QBoxLayout*>(page->layout())->addLayout(g);

  connect(p.server, &QComboBox::currentIndexChanged, this, [this, &p, b] {
    fill_cameras(p);
    if (b) ServerNameBCombChange();
  });
  connect(p.camera, &QComboBox::currentIndexChanged, this, [this, &p] { fill_dates(p); });
  connect(p.date, &QComboBox::currentIndexChanged, this, [this, &p] { fill_files(p); });
  connect(p.all, &QCheckBox::clicked, this, [this, &p] { SelectAllClick(p); });
  connect(p.list, &QListWidget::itemChanged, this, [this, &p](QListWidgetItem* it) { LineToggled(p, it); });
}

QWidget* TMainFrm::build_backup_page() {
  auto* page = new QWidget;
  page->setObjectName("TabSheet1");
  auto* h = new QHBoxLayout(page);
  auto* left = new QVBoxLayout();
  h->addLayout(left, 3);
  auto* lp = new QWidget(page);
  lp->setLayout(new QVBoxLayout);
  lp->layout()->setContentsMargins(0, 0, 0, 0);
  left->addWidget(lp);
  build_lists(lp, b_, "B");

  auto* right = new QVBoxLayout();
  h->addLayout(right, 1);
  right->addWidget(Label(page, "Label8", T(5)));
  backup_disk_ = new QComboBox(page);
  backup_disk_->setObjectName("BackupDisk");
  right->addWidget(backup_disk_);
  temp_label_ = Label(page, "Label31", T(7));
  temp_disk_ = new QComboBox(page);
  temp_disk_->setObjectName("TempDskComb");
  right->addWidget(temp_label_);
  right->addWidget(temp_disk_);
  set_panel_ = new QFrame(page);
  set_panel_->setObjectName("Panel1");
  set_panel_->setFrameShape(QFrame::StyledPanel);
  auto* sp = new QVBoxLayout(set_panel_);
  sp->addWidget(new QLabel(T(8), set_panel_));
  set_label_ = new ElidedLabel(T(9), set_panel_);
  set_label_->setObjectName("BackupMessLabel");
  set_number_ = new QComboBox(set_panel_);
  set_number_->setObjectName("BackupMessComb");
  set_number_->setEditable(true);
  set_number_->setEditText("001");
  auto* sr = new QHBoxLayout();
  sr->addWidget(set_label_);
  sr->addWidget(set_number_);
  sp->addLayout(sr);
  right->addWidget(set_panel_);
  keep_ = Check(page, "BackupChk", 14, true);
  autorun_ = Check(page, "AutoRunChk", 22, false);
  addplay_ = Check(page, "AddPlayChk", 23, false);
  once_off_ = Check(page, "DiscAtOnceChk", 24, false);
  right->addWidget(keep_);
  right->addWidget(autorun_);
  right->addWidget(addplay_);
  right->addWidget(once_off_);
  right->addWidget(Label(page, "Label12", T(21)));
  total_label_ = Label(page, "TotalBackupSize", "0 KB");
  right->addWidget(total_label_);
  message_ = Label(page, "MessLabel", "");
  progress_ = new QProgressBar(page);
  progress_->setObjectName("ProgressBar1");
  progress_->hide();
  right->addWidget(message_);
  right->addWidget(progress_);
  right->addStretch();
  auto* prev = Button(page, "previewBtn", 25);
  start_ = Button(page, "StartBtn", 26);
  cancel_ = Button(page, "CanelBtn", 27);
  auto* br = new QHBoxLayout();
  for (auto* b : {prev, start_, cancel_}) br->addWidget(b);
  right->addLayout(br);

  // Backup targets and staging drives, once.
  for (char d = 'C'; d <= 'Z'; ++d) {
    const auto t = plat::drive_type(d);
    const auto space = plat::disk_space(d);
    const std::string free = gigabytes(space ? space->free : 0);
    int kind = t == plat::DriveType::Fixed ? 68 : t == plat::DriveType::Removable ? 69
               : t == plat::DriveType::CdRom ? 70 : 0;
    if (kind) {
      backup_disk_->addItem(T(kind) + " " + Q(std::string(1, d) + ":[" + plat::volume_label(d) + "]" + free + "GB"));
      target_letters_ += d;
    }
    if (t == plat::DriveType::Fixed) {
      temp_disk_->addItem(Q(std::string(1, d) + ":\\[" + free + "GB]"));
      staging_letters_ += d;
    }
  }
  // Each drive as long as it is with a volume label of up to 11 characters
  // (a FAT label's most); a longer label is shortened.
  {
    const QFontMetrics fm = backup_disk_->fontMetrics();
    int widest = 0;
    for (int i = 0; i < backup_disk_->count(); ++i) {
      QString item = backup_disk_->itemText(i);
      const qsizetype open = item.indexOf('['), close = item.lastIndexOf(']');
      if (open >= 0 && close - open - 1 > 11) item.remove(open + 1 + 11, close - open - 1 - 11);
      widest = std::max(widest, fm.horizontalAdvance(item));
    }
    // The box counts its room in widths of "X".
    const int x = std::max(1, fm.horizontalAdvance(QLatin1Char('X')));
    KeepNamesNarrow(backup_disk_, (widest + x - 1) / x);
  }
  KeepNamesNarrow(set_number_, 5);
  backup_disk_->setCurrentIndex(-1);
  temp_label_->hide();
  temp_disk_->hide();
  set_panel_->hide();

  connect(backup_disk_, &QComboBox::currentIndexChanged, this, [this] { BackupDiskChange(); });
  connect(start_, &QPushButton::clicked, this, [this] { StartBtnClick(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
  connect(prev, &QPushButton::clicked, this, [this] { PreviewClick(b_, false); });
  return page;
}

QWidget* TMainFrm::build_remove_page() {
  auto* page = new QWidget;
  page->setObjectName("TabSheet2");
  auto* h = new QHBoxLayout(page);
  auto* lp = new QWidget(page);
  lp->setLayout(new QVBoxLayout);
  lp->layout()->setContentsMargins(0, 0, 0, 0);
  h->addWidget(lp, 3);
  build_lists(lp, d_, "D");
  auto* right = new QVBoxLayout();
  h->addLayout(right, 1);
  fixed_mode_ = new QRadioButton(T(31), page);
  fixed_mode_->setObjectName("FixedMode");
  fixed_mode_->setChecked(true);
  remove_mode_ = new QRadioButton(T(32), page);
  remove_mode_->setObjectName("RemoveMode");
  right->addWidget(fixed_mode_);
  right->addWidget(remove_mode_);
  erase_mess_ = Label(page, "EraseMess", T(33));
  erase_mess_->hide();
  erase_line_ = new QProgressBar(page);
  erase_line_->setObjectName("EraseLine");
  erase_line_->hide();
  right->addWidget(erase_mess_);
  right->addWidget(erase_line_);
  right->addStretch();
  auto* prev = Button(page, "previewBtn1", 25);
  auto* start = Button(page, "EraseStartBtn", 26);
  auto* cancel = Button(page, "CanelBtn1", 27);
  auto* br = new QHBoxLayout();
  for (auto* b : {prev, start, cancel}) br->addWidget(b);
  right->addLayout(br);
  connect(fixed_mode_, &QRadioButton::clicked, this, [this] { FixedModeClick(); });
  connect(remove_mode_, &QRadioButton::clicked, this, [this] { FixedModeClick(); });
  connect(start, &QPushButton::clicked, this, [this] { EraseStartBtnClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { close(); });
  connect(prev, &QPushButton::clicked, this, [this] { PreviewClick(d_, true); });
  return page;
}

QWidget* TMainFrm::build_disk_page() {
  auto* page = new QWidget;
  page->setObjectName("TabSheet3");
  auto* g = new QGridLayout(page);
  auto group = [&](const char* name, int title, int r, int c) {
    auto* box = new QGroupBox(T(title), page);
    box->setObjectName(name);
    box->setLayout(new QVBoxLayout);
    g->addWidget(box, r, c);
    return box;
  };
  auto* scan = group("GroupBox1", 41, 0, 0);
  scan->layout()->addWidget(new QLabel(T(42) + "\n" + T(43), scan));
  auto* scan_btn = Button(scan, "ScanDiskBtn", 47);
  scan->layout()->addWidget(scan_btn);
  auto* defrag = group("GroupBox2", 44, 0, 1);
  defrag->layout()->addWidget(new QLabel(T(45) + "\n" + T(46), defrag));
  auto* defrag_btn = Button(defrag, "SCanDefragBtn", 47);
  defrag->layout()->addWidget(defrag_btn);
  auto* part = group("GroupBox3", 48, 1, 0);
  part->layout()->addWidget(new QLabel(T(49), part));
  part->layout()->addWidget(new QLabel(T(50), part));
  fdisk_ = new QComboBox(part);
  fdisk_->setObjectName("FdiskDiskComb");
  fdisk_->addItems({"Disk_2", "Disk_3", "Disk_4"});
  fdisk_->setCurrentIndex(-1);
  part->layout()->addWidget(fdisk_);
  auto* fdisk_btn = Button(part, "FdiskBtn", 51);
  part->layout()->addWidget(fdisk_btn);
  auto* fmt = group("GroupBox4", 52, 1, 1);
  auto* fg = new QGridLayout();
  static_cast<QVBoxLayout*>(fmt->layout())->addLayout(fg);
  format_disk_ = new QComboBox(fmt);
  format_disk_->setObjectName("FormatDiskComb");
  for (char d = 'A'; d <= 'Z'; ++d) {
    auto t = plat::drive_type(d);
    if (t == plat::DriveType::Fixed || t == plat::DriveType::Removable) format_disk_->addItem(Q(std::string(1, d) + ":"));
  }
  format_disk_->setCurrentIndex(-1);
  ltype_ = Label(fmt, "LDiskType", "");
  lvolume_ = new ElidedLabel(QString(), fmt);  // the drive's label, however long
  lvolume_->setObjectName("LDiskVolume");
  lfree_ = Label(fmt, "LFreeSize", "");
  lused_ = Label(fmt, "LUserSize", "");
  ltotal_ = Label(fmt, "LTotalSize", "");
  int r = 0;
  fg->addWidget(new QLabel(T(53), fmt), r, 0);
  fg->addWidget(format_disk_, r++, 1);
  for (auto [text, l] : {std::pair{54, ltype_}, {55, lvolume_}, {56, lfree_}, {57, lused_}, {58, ltotal_}}) {
    fg->addWidget(new QLabel(T(text), fmt), r, 0);
    fg->addWidget(l, r++, 1);
  }
  auto* format_btn = Button(fmt, "FormatBtn", 59);
  fg->addWidget(format_btn, r, 1);

  connect(scan_btn, &QPushButton::clicked, this, [this] {
    RunTool(int(DiskTool::ScanDisk), format_disk_->currentText().left(1).toStdString(), false);
  });
  connect(defrag_btn, &QPushButton::clicked, this, [this] {
    RunTool(int(DiskTool::Defrag), format_disk_->currentText().left(1).toStdString(), false);
  });
  connect(fdisk_btn, &QPushButton::clicked, this, [this] {
    if (fdisk_->currentIndex() < 0) return;
    const std::string disk = "Disk_" + std::to_string(fdisk_->currentIndex() + 2);
    if (Box(plat::text(81), plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) != plat::IDOK) return;
    RunTool(int(DiskTool::Image), disk, true);
  });
  connect(format_disk_, &QComboBox::currentIndexChanged, this, [this] { FormatDiskCombChange(); });
  connect(format_btn, &QPushButton::clicked, this, [this] {
    const std::string t = S(format_disk_->currentText());
    if (t.empty()) return;
    std::string q = plat::text(91);
    if (auto at = q.find("%s"); at != std::string::npos) q.replace(at, 2, t.substr(0, 1));
    if (Box(q, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;
    RunTool(int(DiskTool::Format), t.substr(0, 1), true);
  });
  return page;
}

void TMainFrm::fill_servers(Page& p) {
  const QSignalBlocker block(p.server);
  p.server->clear();
  for (const auto& s : p.tree.Servers()) p.server->addItem(Q(s));
  if (p.server->count() > 0) p.server->setCurrentIndex(0);
  fill_cameras(p);
}

void TMainFrm::fill_cameras(Page& p) {
  {
    const QSignalBlocker block(p.camera);
    p.camera->clear();
    for (const auto& c : p.tree.Cameras(S(p.server->currentText()))) p.camera->addItem(Q(c));
    p.camera->setCurrentIndex(-1);
  }
  const QSignalBlocker block(p.date);
  p.date->clear();
  p.list->clear();
  p.lines->clear();
  reset_selection(p);
}

void TMainFrm::fill_dates(Page& p) {
  {
    const QSignalBlocker block(p.date);
    p.date->clear();
    for (const auto& d : p.tree.Dates(S(p.server->currentText()), S(p.camera->currentText())))
      p.date->addItem(Q(d));
    p.date->setCurrentIndex(-1);
  }
  p.list->clear();
  p.lines->clear();
  reset_selection(p);
}

void TMainFrm::fill_files(Page& p) {
  const QSignalBlocker block(p.list);
  p.list->clear();
  const std::string letters = EventLetters(p.alm->isChecked(), p.pre->isChecked(),
                                           p.rec->isChecked(), p.sch->isChecked());
  *p.lines = p.tree.Files(S(p.server->currentText()), S(p.camera->currentText()),
                          S(p.date->currentText()), letters);
  for (size_t i = 0; i < p.lines->size(); ++i) {
    auto* it = new QListWidgetItem(Q(ShownFileLine((*p.lines)[i])), p.list);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(Qt::Unchecked);
  }
  reset_selection(p);
}

void TMainFrm::reset_selection(Page& p) {
  p.all->setChecked(false);
  p.count->setText(QString::number(p.list->count()));
  if (&p == &b_) {
    b_total_ = 0;
    show_total();
  } else {
    d_checked_ = 0;
  }
}

void TMainFrm::show_total() { total_label_->setText(Q(thousands(b_total_) + " KB")); }

std::vector<FileLine> TMainFrm::checked(const Page& p) const {
  std::vector<FileLine> out;
  for (int i = 0; i < p.list->count(); ++i)
    if (p.list->item(i)->checkState() == Qt::Checked) out.push_back((*p.lines)[size_t(i)]);
  return out;
}

void TMainFrm::SelectAllClick(Page& p) {
  const bool on = p.all->isChecked();
  {
    const QSignalBlocker block(p.list);
    for (int i = 0; i < p.list->count(); ++i) p.list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
  if (&p == &b_) {
    b_total_ = 0;
    if (on)
      for (const auto& l : b_lines_) b_total_ += l.kb();
    show_total();
  } else {
    d_checked_ = on ? p.list->count() : 0;
  }
}

void TMainFrm::LineToggled(Page& p, QListWidgetItem* item) {
  const int row = p.list->row(item);
  if (row < 0) return;
  const bool on = item->checkState() == Qt::Checked;
  if (&p == &b_) {
    const int64_t kb = b_lines_[size_t(row)].kb();
    b_total_ += on ? kb : -kb;
    show_total();
  } else {
    d_checked_ += on ? 1 : -1;
  }
}

void TMainFrm::FixedModeClick() {
  d_.tree.set_wanted(fixed_mode_->isChecked() ? plat::DriveType::Fixed : plat::DriveType::Removable);
  fill_servers(d_);
}

char TMainFrm::target_letter() const {
  const int i = backup_disk_->currentIndex();
  return i < 0 || i >= int(target_letters_.size()) ? 0 : target_letters_[size_t(i)];
}

char TMainFrm::staging_letter() const {
  const int i = temp_disk_->currentIndex();
  return i < 0 || i >= int(staging_letters_.size()) ? 0 : staging_letters_[size_t(i)];
}

void TMainFrm::ServerNameBCombChange() {
  const std::string server = S(b_.server->currentText());
  if (server.empty() || !target_letter()) {
    set_panel_->hide();
    return;
  }
  SetBackupMessComb(BaseServerName(server), target_letter());
}

void TMainFrm::BackupDiskChange() {
  const char t = target_letter();
  if (!t) {
    set_panel_->hide();
    return;
  }
  const bool cd = plat::drive_type(t) == plat::DriveType::CdRom;
  temp_label_->setVisible(cd);
  temp_disk_->setVisible(cd);
  const std::string server = S(b_.server->currentText());
  if (!server.empty()) {
    set_panel_->setVisible(!cd);
    SetBackupMessComb(BaseServerName(server), t);
  }
}

void TMainFrm::SetBackupMessComb(const std::string& base, char target) {
  const QString keep = set_number_->currentText();
  QString label = Q(base).trimmed() + T(71);
  set_label_->setText(label);
  set_label_->setToolTip(label);
  set_number_->clear();
  for (const auto& n : SetNumbers(target, S(label))) set_number_->addItem(Q(n));
  set_number_->setEditText(keep);
}

void TMainFrm::set_message(const QString& text, bool progress, int64_t max) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
  progress_->setVisible(progress);
  if (progress) {
    progress_->setRange(0, int(std::min<int64_t>(max, INT32_MAX)));
    progress_->setValue(0);
  }
}

void TMainFrm::StartBtnClick() {
  const char t = target_letter();
  if (!t) {
    Box(plat::text(77), plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  if (b_total_ == 0) {
    plat::message_box(plat::text(78), plat::text(79), plat::MB_OK | plat::MB_ICONINFORMATION);
    return;
  }
  const bool cd = plat::drive_type(t) == plat::DriveType::CdRom;
  if (!cd) {
    auto space = plat::disk_space(t);
    if (!space || int64_t(space->free / 1024) < b_total_) {
      Box(plat::text(80), plat::MB_OK | plat::MB_ICONWARNING);
      return;
    }
  }
  // The set's folder name is checked before the user is asked to confirm:
  // a name that cannot be used is refused before, not after, "Please affirm again!".
  const std::string set = cd ? "" : S(set_label_->text()) + S(set_number_->currentText()).substr(0, 200);
  if (!cd) {
    if (const std::string fault = SetNameFault(set); !fault.empty()) {
      Box("\"" + set + "\" cannot be a backup set's folder name: " + fault + ".", plat::MB_OK | plat::MB_ICONWARNING);
      return;
    }
  }
  if (Box(plat::text(81), plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) != plat::IDOK) return;
  const std::vector<FileLine> lines = checked(b_);
  if (cd) {
    if (plat::message_box(plat::text(83), plat::text(79), plat::MB_YESNO | plat::MB_ICONINFORMATION) != plat::IDYES)
      return;
    const char s = staging_letter();
    if (!s) {
      Box(plat::text(85), plat::MB_OK | plat::MB_ICONWARNING);
      return;
    }
    auto space = plat::disk_space(s);
    if (!space || int64_t(space->free / 1024) < b_total_) {
      Box(plat::text(84), plat::MB_OK | plat::MB_ICONWARNING);
      return;
    }
    BackupToCd(t, lines);
    return;
  }

  const bool panel = set_panel_->isVisible();
  set_panel_->hide();
  set_message(T(75), true, b_total_);
  BackupOptions o;
  o.target = t;
  o.set_name = set;
  o.keep_sources = keep_->isChecked();
  o.ask_overwrite = [](const std::string& name) {
    int a = Box(name + plat::text(76), plat::MB_YESNOALL | plat::MB_ICONWARNING);
    return a == plat::IDYES ? Overwrite::Yes : a == plat::IDALL ? Overwrite::All : Overwrite::No;
  };
  o.progress = [this](int64_t kb) { progress_->setValue(int(std::min<int64_t>(kb, INT32_MAX))); };
  // The copy runs on the window's thread, as designed; between its pieces
  // the window answers the window manager's pings and repaints, so that it
  // is not taken for hung. What the user types or clicks meanwhile waits
  // for the end, and a request to close is refused until then.
  o.between_pieces = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
  copying_ = true;
  const BackupReport r = BackupToDisk(lines, o);
  copying_ = false;
  set_message(r.failures.empty() ? T(66) : Q(kFailedStatus), false);
  Box(Outcome(r.failures) + LinksNote(b_.tree),
      plat::MB_OK | (r.failures.empty() ? plat::MB_ICONINFORMATION : plat::MB_ICONWARNING));
  set_message("", false);
  set_panel_->setVisible(panel);
  if (!o.keep_sources) fill_files(b_);
}

void TMainFrm::BackupToCd(char cd, const std::vector<FileLine>& lines) {
  const char staging = staging_letter();
  // What the disc holds decides how it is written: added to while it takes
  // more, erased only when the user agrees.
  const DiscContents disc = ReadDisc(cd);
  CdWrite how = CdWrite::Add;
  if (disc.state == DiscState::Unknown) {
    set_message(" " + Q(kFailedStatus), false);
    Box(Outcome({plat::text(73) + " " + disc.error}), plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  if (disc.state == DiscState::Closed) {
    const std::string q = "The disc in drive " + std::string(1, cd) +
                          ": is closed and takes no more files. Erase it and write the backup, Y/N?";
    if (Box(q, plat::MB_YESNO | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2) != plat::IDYES) return;
    how = CdWrite::Erase;
  }
  // Autorun files and the player from the program's folder, unless the disc has them.
  std::vector<std::string> extras;
  if (autorun_->isChecked()) {
    if (!DiscHolds(disc, "AutoRun.inf")) extras = {"AutoRun.inf", "AutoRun.ico", plat::text(72)};
  } else if (addplay_->isChecked()) {
    if (!DiscHolds(disc, plat::text(72))) extras = {plat::text(72)};
  }
  const bool close_disc = once_off_->isChecked();
  // An image file takes later sessions whatever is asked: the user is told.
  const std::string not_closed =
      close_disc && CdOutputIsImage(cd)
          ? "\"" + plat::text(24) + "\" does not apply here: drive " + std::string(1, cd) +
                ": is written to the image file " + CdOutput(cd) + ", which later backups can still add to."
          : "";
  setEnabled(false);
  set_message(T(74), true, b_total_);
  worker_busy_ = true;
  if (worker_.joinable()) worker_.join();
  // The worker changes no widget: every change is posted to the window thread.
  auto post = [this](std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); };
  const std::string links = LinksNote(b_.tree);
  worker_ = std::thread([this, post, cd, staging, lines, extras, how, close_disc, not_closed, links,
                         program = cd_program_] {
    std::vector<std::string> failures;
    BackupReport r = StageForCd(lines, staging, [post, this](int64_t kb) {
      post([this, kb] { progress_->setValue(int(std::min<int64_t>(kb, INT32_MAX))); });
    });
    failures = r.failures;
    const std::string dir = std::string(1, staging) + kStagingFolder;
    for (const auto& e : extras) {
      const std::string from = plat::path_join(plat::program_dir(), e);
      int error = 0;
      if (plat::file_exists(from) && !CopyVerified(from, dir + "\\" + e, {}, &error))
        failures.push_back(from + ": " + CopyFailureText(error, staging));
    }
    if (failures.empty()) {
      PauseRecorder();
      post([this] { set_message(" " + T(64), false); });
      std::string err;
      if (!program.empty()) {
        auto pid = plat::spawn_process(plat::split_command_line(program));
        auto rc = pid ? plat::wait_for_exit(*pid, 0xFFFFFFFFu) : std::nullopt;
        if (!pid) err = program + ": cannot be started";
        else if (!rc || *rc != 0) err = program + ": failed" + (rc ? " with code " + std::to_string(*rc) : "");
      } else {
        err = WriteCd(staging, cd, how, close_disc);
      }
      if (!err.empty()) failures.push_back(plat::text(73) + " " + err);
      post([this] { set_message(" " + T(65), false); });
      ResumeRecorder();
    }
    RemoveStaging(staging);
    const bool noted = failures.empty() && !not_closed.empty() && program.empty();
    post([this, failures, noted, not_closed, links] {
      set_message(" " + (failures.empty() ? T(66) : Q(kFailedStatus)), false);
      worker_busy_ = false;
      setEnabled(true);
      Box(Outcome(failures) + (noted ? "\n\n" + not_closed : "") + links,
          plat::MB_OK | (failures.empty() ? plat::MB_ICONINFORMATION : plat::MB_ICONWARNING));
    });
  });
}

void TMainFrm::EraseStartBtnClick() {
  if (Box(plat::text(86), plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;
  erase_line_->setRange(0, std::max(d_checked_, 0));
  erase_line_->setValue(0);
  erase_line_->show();
  erase_mess_->setText(T(87));
  erase_mess_->show();
  std::vector<std::string> failures;
  {
    const QSignalBlocker block(d_.list);
    int i = 0;
    while (i < d_.list->count()) {
      if (d_.list->item(i)->checkState() != Qt::Checked) {
        ++i;
        continue;
      }
      const FileLine l = d_lines_[size_t(i)];
      const DeleteResult r = DeleteRecording(l.file_path());
      if (r == DeleteResult::Deleted || r == DeleteResult::Missing) {
        PruneEmptyFolders(l.dir_path());
        delete d_.list->takeItem(i);
        d_lines_.erase(d_lines_.begin() + i);
      } else {
        // A recording that stays keeps its line, unchecked.
        failures.push_back(l.file_path() + ": " + std::string(DeleteResultText(r)));
        d_.list->item(i)->setCheckState(Qt::Unchecked);
        ++i;
      }
      erase_line_->setValue(erase_line_->value() + 1);
    }
  }
  erase_mess_->setText(T(66));
  std::string text = plat::text(88);
  for (const auto& f : failures) text += "\n" + f;
  text += LinksNote(d_.tree);
  Box(text, plat::MB_OK | (failures.empty() ? plat::MB_ICONINFORMATION : plat::MB_ICONWARNING));
  erase_mess_->hide();
  erase_line_->hide();
  d_.count->setText(QString::number(d_.list->count()));
}

void TMainFrm::PreviewClick(Page& p, bool own_player) {
  const int row = p.list->currentRow();
  if (row < 0) return;
  const std::string player = own_player ? plat::path_join(plat::program_dir(), plat::text(72)) : plat::text(72);
  const std::string file = (*p.lines)[size_t(row)].file_path();
  // A recording that can show no picture is said to at once: a player on it
  // would open no window and say nothing.
  if (const std::string why = PictureFault(file); !why.empty()) {
    Box(file + " shows no picture: " + why + ".", plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  // One player a recording: a player still running on it with its window
  // (left behind another window) is brought to the front instead of a
  // second.
  for (const Preview& running : previews_)
    if (running.file == file && plat::child_running(running.pid) && plat::qt::bring_program_to_front(running.pid))
      return;
  const std::string log = (plat::vql_root() / ("preview-" + std::to_string(++preview_runs_) + ".log")).string();
  const PreviewStart s = StartPreview(player, file, log);
  if (!s.pid) {
    std::error_code ec;
    std::filesystem::remove(log, ec);
    Box("No player could be started for " + file + ":\n" + s.error + ".", plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  previews_.push_back(Preview{*s.pid, s.player, file, log});
  preview_watch_->start();
}

void TMainFrm::WatchPreviews() {
  // A player that ends with an error (a file it cannot play, no display)
  // says why; one the user closes goes quietly.
  for (size_t i = 0; i < previews_.size();) {
    const auto rc = plat::wait_for_exit(previews_[i].pid, 0);
    if (!rc) {
      ++i;
      continue;
    }
    const Preview ended = previews_[i];
    previews_.erase(previews_.begin() + long(i));
    // The log is read whole before it goes: it may hold why nothing showed.
    std::string output = plat::host::read_regular(ended.log.c_str()).value_or("");
    std::error_code ec;
    std::filesystem::remove(ended.log, ec);
    // ffplay ends with 0 also when it could not read the recording at all:
    // its own report of that says the picture never came.
    const auto host = plat::host_path(ended.file);
    const bool nothing_shown = ended.player == "ffplay" && host && FfplayOpenedNothing(output, host->string());
    if (*rc == 0 && !nothing_shown) continue;
    if (output.size() > 2000) output = "..." + output.substr(output.size() - 2000);
    const std::string how = *rc == 0 ? "it showed no picture" : "it ended with exit code " + std::to_string(*rc);
    Box(ended.player + " could not play " + ended.file + ": " + how + (output.empty() ? "." : ":\n\n" + output),
        plat::MB_OK | plat::MB_ICONWARNING);
  }
  if (previews_.empty()) preview_watch_->stop();
}

void TMainFrm::FormatDiskCombChange() {
  const DriveInfo i = DriveInformation(S(format_disk_->currentText()));
  ltype_->setText(Q(i.type));
  lvolume_->setText(Q(i.label));
  lvolume_->setToolTip(Q(i.label));
  lused_->setText(Q(FormatMB(i.used_mb)));
  lfree_->setText(Q(FormatMB(i.free_mb)));
  ltotal_->setText(Q(FormatMB(i.total_mb)));
}

void TMainFrm::RunTool(int tool, const std::string& target, bool guarded) {
  const auto t = static_cast<DiskTool>(tool);
  tool_error_.clear();
  // A tool's trouble is headed by its own group's title; "Format error..."
  // is the format's.
  const std::string headline = plat::text(t == DiskTool::ScanDisk ? 41
                                          : t == DiskTool::Defrag ? 44
                                          : t == DiskTool::Image  ? 48
                                                                  : 92);
  auto refuse = [this, headline](const std::string& why) {
    tool_error_ = why;
    Box(headline + "\n" + why, plat::MB_OK | plat::MB_ICONWARNING);
  };
  if (target.empty()) return refuse("No drive is chosen: choose one in the drive list under \"" + plat::text(52) + "\".");
  if (guarded) {
    if (std::string why = ToolTargetRefusal(target); !why.empty()) return refuse(why);
  }
  const std::string dev = DeviceOf(target);
  if (dev.empty()) return refuse("no device is configured for " + target);
  const std::vector<std::string> argv = DiskToolCommand(t, dev);
  // The tool's output goes to a file of its own, shown when it ends.
  const std::string log = (plat::vql_root() / ("disktool-" + std::to_string(++tool_runs_) + ".log")).string();
  plat::SpawnOptions so;
  so.stdout_path = log;
  so.stderr_path = log;
  so.stdin_bytes = std::string();
  // A group of its own, so that ending the tool ends what it started too.
  so.own_process_group = true;
  if (argv.empty()) return refuse("no command is configured for the tool");
  const std::optional<int> pid = plat::spawn_process(argv, so);
  const std::string name = argv[0];
  if (!pid) return refuse(name + ": cannot be started");
  // Its end is awaited on a worker; the outcome is shown on the window thread.
  ++tools_running_;
  {
    std::lock_guard lock(tool_pids_mutex_);
    tool_groups_.push_back(*pid);
  }
  tool_threads_.emplace_back([this, pid = *pid, name, log, headline] {
    // Awaited in slices: once the window closes, a tool that has not ended
    // by the grace after it was asked to is killed, with its group.
    std::optional<int> rc;
    std::optional<std::chrono::steady_clock::time_point> kill_at;
    while (!(rc = plat::wait_for_exit(pid, 200)) && plat::child_running(pid)) {
      if (!closing_) continue;
      const auto now = std::chrono::steady_clock::now();
      if (!kill_at) kill_at = now + kToolGrace;
      else if (now >= *kill_at) plat::kill_child(pid);
    }
    std::string output = plat::host::read_regular(log.c_str()).value_or("");
    std::error_code ec;
    std::filesystem::remove(log, ec);
    if (output.size() > 4000) output = "..." + output.substr(output.size() - 4000);
    if (closing_) {
      --tools_running_;
      return;
    }
    QMetaObject::invokeMethod(this, [this, rc, name, output, headline] {
      const std::string code = rc ? std::to_string(*rc) : "none";
      const std::string text = name + " ended with exit code " + code + (output.empty() ? "" : ":\n\n" + output);
      if (!rc || *rc != 0) {
        tool_error_ = text;
        Box(headline + "\n" + text, plat::MB_OK | plat::MB_ICONWARNING);
      } else {
        Box(text, plat::MB_OK | plat::MB_ICONINFORMATION);
      }
      --tools_running_;
    }, Qt::QueuedConnection);
  });
}

}  // namespace housekeeping::ui
