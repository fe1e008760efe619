/*
 * Shows one day's journal at a time in a single shared window. The day buttons and the date picker
 * change the day offset kept in days_; LoadJournalDay then turns that offset into a date, sets the
 * caption and refills the list. Rows hold plain text, and the delegate works out their colours
 * from that text while painting.
 */
#include "recstation/dialogs/journal_viewer_form.h"

#include <algorithm>

#include <QDateEdit>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>

#include "platform/clock.h"
#include "recstation/dialogs/recorder_dialogs.h"

namespace rec::ui {
namespace {

// Becomes null by itself when the viewer is deleted on closing, so the next open makes a new one.
QPointer<JournalViewer> g_viewer;

// Draws a line: red text for alert lines; black on sky blue for the
// start-up line; the list's own colours otherwise.
class LineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The base paint is not called, so selection shows through the colours chosen here: a selected
  // alert line is red on the highlight colour, and a selected start-up line looks like an
  // unselected one.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString text = index.data().toString();
    const JournalLineLook look = LookOfJournalLine(text.toStdString());
    const bool selected = option.state & QStyle::State_Selected;
    QColor back = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
    QColor fore = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (look == JournalLineLook::Alert) {
      fore = Qt::red;
    } else if (look == JournalLineLook::StartUp) {
      back = QColor(0xA6, 0xCA, 0xF0);
      fore = Qt::black;
    }
    p->save();
    p->fillRect(option.rect, back);
    p->setPen(fore);
    p->setFont(option.font);
    p->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The height is 16 pixels whatever the font; only the width follows the text.
    return {QStyledItemDelegate::sizeHint(option, index).width(), 16};
  }
};

QDate to_qdate(const plat::LocalTime& t) { return QDate(t.year, t.month, t.day); }

}  // namespace

JournalViewer::JournalViewer(const RecorderServices&, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("ViewLogFrm");
  setAttribute(Qt::WA_DeleteOnClose);
  take_hint_font(this);
  setFixedSize(697, 561);

  const std::pair<int, int> heads[] = {{42, 57}, {104, 58}, {176, 59}};
  int n = 1;
  for (const auto& [x, text] : heads) {
    auto* l = new QLabel(text_no(text), this);
    l->setObjectName(QString("Label%1").arg(n++));
    l->move(x, 16);
  }
  list_ = new QListWidget(this);
  list_->setObjectName("ListBox_Log");
  list_->setGeometry(40, 30, 615, 475);
  list_->setFrameShape(QFrame::NoFrame);
  // The view measures one row and uses its size for the rest, which the delegate's fixed row
  // height allows.
  list_->setUniformItemSizes(true);
  list_->setItemDelegate(new LineDelegate(list_));

  const plat::LocalTime now = plat::local_time();
  picker_ = new QDateEdit(to_qdate(now), this);
  picker_->setObjectName("DatePick1");
  picker_->setDisplayFormat("yyyy-MM-dd");
  picker_->setCalendarPopup(true);
  picker_->setMaximumDate(to_qdate(now));
  picker_->setGeometry(76, 524, 107, 21);

  const std::tuple<QPushButton**, int, int, const char*> buttons[] = {
      {&prev_, 214, 61, "PreDateBtn"}, {&now_, 314, 62, "NowBtn"}, {&next_, 414, 63, "NextDateBtn"},
      {&close_, 512, 23, "ResultBtn"}};
  for (const auto& [slot, x, text, name] : buttons) {
    *slot = new QPushButton(text_no(text), this);
    (*slot)->setObjectName(name);
    // 75 pixels wide, wider where the caption needs it (the buttons stand
    // 100 pixels apart, so a few more pixels meet no neighbour).
    const int room = (*slot)->fontMetrics().horizontalAdvance((*slot)->text()) + 8;
    (*slot)->setGeometry(x, 520, std::max(75, std::min(room, 98)), 25);
  }
  connect(prev_, &QPushButton::clicked, this, [this] {
    days_.Previous();
    LoadJournalDay(days_.DayOffset());
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    // Reloads only when Next returns true; the previous-day button reloads on each click.
    if (days_.Next()) LoadJournalDay(days_.DayOffset());
  });
  connect(now_, &QPushButton::clicked, this, [this] {
    days_.Today();
    LoadJournalDay(0);
  });
  connect(close_, &QPushButton::clicked, this, [this] { close(); });
  connect(picker_, &QDateEdit::dateChanged, this, [this](QDate d) {
    plat::LocalTime picked;
    picked.year = d.year();
    picked.month = d.month();
    picked.day = d.day();
    // Picked weighs the date against today and a monotonic time; when it returns false the list
    // stays as it is.
    if (days_.Picked(picked, plat::local_time(), plat::clock().monotonic())) LoadJournalDay(days_.DayOffset());
  });

  centre_over_recorder(this, parentWidget());
  LoadJournalDay(0);
}

void JournalViewer::LoadJournalDay(int32_t offset) {
  // Counted from the clock at each call: offset -1 is the 4th when loaded on the 5th, and the 5th
  // when loaded after midnight.
  const plat::LocalTime day = add_days(plat::local_time(), offset);
  setWindowTitle(QString::fromStdString(JournalViewerCaption(day)));
  list_->clear();
  for (const std::string& item : CollectJournalDay(day, LoadJournalIndex()))
    list_->addItem(QString::fromStdString(item));
}

// An open viewer is reused and keeps the day it shows; services and parent matter only when a new
// one is made.
JournalViewer* OpenJournalViewer(const RecorderServices& services, QWidget* parent) {
  if (!g_viewer) g_viewer = new JournalViewer(services, parent);
  g_viewer->show();
  g_viewer->raise();
  return g_viewer;
}

JournalViewer* journal_viewer() { return g_viewer; }

}  // namespace rec::ui
