#include "platform/qt/msgbox_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTextEdit>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/msgbox.h"
#include "platform/qt/geometry_probe.h"
#include "platform/qt/window_frame.h"

namespace plat::qt {

namespace {

struct Request {
  std::string text, caption;
  unsigned flags = 0;
  int result = 0;
  bool done = false;  // guarded by Shared::m
};

QMessageBox::StandardButton standard_button(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    case IDNOTOALL: return QMessageBox::NoToAll;
    case IDYESTOALL: return QMessageBox::YesToAll;
    default: return QMessageBox::NoButton;
  }
}

QMessageBox::Icon qt_icon(unsigned flags) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// The most lines a box shows in its text.
constexpr qsizetype kBoxLines = 16;
// The room kept for a window manager's title bar and borders where the
// frame is not known (more than common ones take).
constexpr int kFrameRoom = 48;

QString from_utf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The window a box belongs to: the one the user works in (a modal dialog,
// else the active window), else the program's topmost window on the screen.
// The box stands centred over it and stays above it.
QWidget* owner_window() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  QWidget* last = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->isMinimized()) continue;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) continue;
    last = w;
  }
  return last;
}


// Keeps a box inside the screen as it grows: Qt grows a box downwards from
// where it stands when its details open, which would take its lower part
// and its buttons below the screen's edge; the box is moved up as far as
// that needs.
class KeepOnScreen : public QObject {
 public:
  KeepOnScreen(QWidget* box, const QRect& screen) : QObject(box), box_(box), screen_(screen) {
    box->installEventFilter(this);
  }

  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == box_ && e->type() == QEvent::Resize && box_->isVisible()) {
      // The frame as Qt knows it, and at least room for a common title bar.
      // Qt learns the frame from the window manager only in time: until
      // then a window's place is its own area's, not its frame's, and the
      // box is placed by its own area, below the room for a title bar.
      const int known = box_->frameGeometry().height() - box_->geometry().height();
      const int frame = std::max(known, kFrameRoom);
      const int height = static_cast<QResizeEvent*>(e)->size().height() + frame;
      const QRect f = box_->frameGeometry();
      if (f.y() + height > screen_.bottom() + 1) {
        const int top = std::max(screen_.top(), screen_.bottom() + 1 - height);
        box_->move(f.x(), known > 0 ? top : top + kFrameRoom - 8);
      }
    }
    return false;
  }

 private:
  QWidget* box_;
  QRect screen_;
};

// The width from which QMessageBox wraps a line of its text when it is
// shown: half the screen, at most 500 pixels.
int wrap_width(const QRect& screen) { return std::min(screen.width() / 2, 500); }

// The height a box takes with `text`, laid out as QMessageBox lays itself
// out when it is shown (it wraps a line wider than half the screen, at most
// 500 pixels, and grows no wider than the screen), with its details open or
// closed.
int box_height(QMessageBox& box, QLabel* label, QWidget* details, const QString& text, bool details_open,
               const QRect& screen) {
  box.setText(text);
  QLayout* layout = box.layout();
  if (details) details->setVisible(details_open);
  label->setWordWrap(false);
  layout->invalidate();
  layout->activate();
  int width = layout->totalMinimumSize().width();
  const int soft = wrap_width(screen);
  const int hard = screen.width() <= 1024 ? screen.width() : std::min(screen.width() - 480, 1000);
  if (width > soft) {
    label->setWordWrap(true);
    layout->invalidate();
    layout->activate();
    width = std::min(std::max(soft, layout->totalMinimumSize().width()), hard);
  }
  const int height =
      layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalMinimumSize().height();
  if (details) details->setVisible(false);  // closed until the user opens them
  return height;
}

// The room kept beside a box for a window manager's left and right borders
// (more than common ones take).
constexpr int kSideRoom = 16;

// The widest a run of characters without a blank (a long path) may be in the
// box's text so that the box, its icon and margins included, lies inside the
// screen's width: such a run cannot wrap.
int run_room(QMessageBox& box, QLabel* label, const QRect& screen) {
  box.setText(QStringLiteral("x"));
  label->setWordWrap(true);
  QLayout* layout = box.layout();
  layout->invalidate();
  layout->activate();
  const int around = layout->totalMinimumSize().width() - label->minimumSizeHint().width();
  return screen.width() - kSideRoom - around - 2 * label->margin() - 4;
}

// Characters that steer where the box's label wraps a line: a zero-width
// space is a place to wrap, a word joiner forbids one. Neither is drawn.
constexpr char16_t kWrapHere = 0x200B;
constexpr char16_t kNoWrap = 0x2060;

// The text with every path (a run of characters without a blank that holds
// a "\") and every other run wider than `wrap` given places to wrap after
// its separators ("\" and "/") and none after its hyphens, so that
// "D:\Vql-Video\Image\..." wraps after a "\" where its line ends, never
// inside "Vql-Video". A piece between separators still wider than `room`
// cannot wrap and is shortened in its middle ("NorthGate...Side"); `cut`
// tells whether one was. The rest of each line still wraps at its blanks.
QString fit_long_runs(const QString& text, const QFontMetrics& fm, int wrap, int room, bool& cut) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    QStringList runs = line.split(QLatin1Char(' '));
    bool changed = false;
    for (QString& run : runs) {
      if (!run.contains(QLatin1Char('\\')) && fm.horizontalAdvance(run) <= wrap) continue;
      QStringList pieces;
      qsizetype from = 0;
      for (qsizetype i = 0; i < run.size(); ++i)
        if (run[i] == QLatin1Char('\\') || run[i] == QLatin1Char('/')) {
          pieces << run.mid(from, i + 1 - from);
          from = i + 1;
        }
      if (from < run.size()) pieces << run.mid(from);
      for (QString& piece : pieces) {
        if (fm.horizontalAdvance(piece) > room) {
          piece = fm.elidedText(piece, Qt::ElideMiddle, room);
          cut = true;
        }
        piece.replace(QLatin1Char('-'), QString(QLatin1Char('-')) + QChar(kNoWrap));
      }
      run = pieces.join(QChar(kWrapHere));
      changed = true;
    }
    if (changed) line = runs.join(QLatin1Char(' '));
  }
  return lines.join(QLatin1Char('\n'));
}

// Puts `text` in the box so that the box lies inside the screen, details
// open or closed, with every button: the lines that fit on the screen as
// the box wraps them (and no more than kBoxLines of them) stand in the box;
// the rest wait in its details (a scrolling list), and a last line says how
// many they are. A single line too long for the screen is cut there, and
// shown whole in the details. A run of characters without a blank too wide
// for the screen (a long path) wraps at its separators; a piece of it
// between separators that is still too wide is shortened in its middle,
// and the whole text is shown in the details.
void fit_text(QMessageBox& box, const QString& whole_text, QWidget* owner) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  if (!label || !screen) {
    box.setText(whole_text);
    return;
  }
  const QRect avail = screen->availableGeometry();
  bool cut = false;
  const QString text = fit_long_runs(whole_text, label->fontMetrics(), wrap_width(avail), run_room(box, label, avail), cut);
  // The window manager's title bar and borders: as much as the owner's
  // frame takes, and room for a common title bar where that is not known
  // (an owner without a frame).
  int frame = owner ? owner->frameGeometry().height() - owner->geometry().height() : 0;
  frame = std::max(frame, kFrameRoom);
  const int room = avail.height() - frame;

  const QStringList lines = text.split(QLatin1Char('\n'));
  if (!cut && lines.size() <= kBoxLines && box_height(box, label, nullptr, text, false, avail) <= room) {
    box.setText(text);
    return;
  }
  // A box with details: its text is measured with them open.
  box.setDetailedText(whole_text);
  auto* details = box.findChild<QTextEdit*>();
  QWidget* details_area = details ? details->parentWidget() : nullptr;
  if (cut && lines.size() <= kBoxLines && box_height(box, label, details_area, text, true, avail) <= room) {
    box.setText(text);
    new KeepOnScreen(&box, avail);
    return;
  }
  auto shown_with = [&](qsizetype whole, const QString& cut) {
    QStringList shown = lines.mid(0, whole);
    if (!cut.isNull()) shown << cut;
    const qsizetype more = lines.size() - whole;
    shown << QString() << QStringLiteral("... and %1 more line%2 in the details.").arg(more).arg(more == 1 ? "" : "s");
    return shown.join(QLatin1Char('\n'));
  };
  auto fits = [&](const QString& t) { return box_height(box, label, details_area, t, true, avail) <= room; };
  // The most whole lines that fit.
  qsizetype whole = std::min<qsizetype>(kBoxLines, lines.size() - 1);
  while (whole > 0 && !fits(shown_with(whole, QString()))) --whole;
  QString shown = shown_with(whole, QString());
  if (whole == 0) {
    // Not even the first line fits whole: as much of it as does.
    const QString& first = lines.front();
    qsizetype lo = 0, hi = first.size();
    while (lo < hi) {
      const qsizetype mid = (lo + hi + 1) / 2;
      if (fits(shown_with(0, first.left(mid) + QStringLiteral("...")))) lo = mid;
      else hi = mid - 1;
    }
    if (lo > 0) shown = shown_with(0, first.left(lo) + QStringLiteral("..."));
  }
  box.setText(shown);
  box.setDetailedText(cut ? whole_text : lines.mid(whole).join(QLatin1Char('\n')));
  new KeepOnScreen(&box, avail);
}
}  // namespace

// Requests from other threads wait here, served in order on the GUI thread.
// The asking thread blocks on our own condition variable; Qt is only asked to
// queue a call of serve() by name, so no data of ours crosses threads through
// Qt's queue.
struct MessageBoxHost::Shared {
  std::mutex m;
  std::condition_variable cv;
  MessageBoxHost* host = nullptr;  // guarded by m
  std::deque<Request*> pending;    // guarded by m
};

MessageBoxHost::MessageBoxHost(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  shared_->host = this;
  // A desktop test's reader of the program's windows, where one asks.
  install_geometry_probe();
  // Dialogs that cannot be minimised stay so under any window manager.
  install_minimise_guard();
  // Boxes asked for while the loop is ending would wait for ever.
  if (QCoreApplication::instance()) {
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &MessageBoxHost::fail_pending);
  }
  std::weak_ptr<Shared> weak = shared_;
  QThread* gui = thread();
  plat::set_message_box_backend(
      [weak, gui](std::string_view text, std::string_view caption, unsigned flags) -> int {
        auto s = weak.lock();
        if (!s) return 0;
        if (QThread::currentThread() == gui) {
          {
            std::lock_guard g(s->m);
            if (!s->host) return 0;
          }
          return MessageBoxHost::show(text, caption, flags);
        }
        Request r{std::string(text), std::string(caption), flags};
        std::unique_lock lk(s->m);
        if (!s->host) return 0;
        s->pending.push_back(&r);
        QMetaObject::invokeMethod(s->host, "serve", Qt::QueuedConnection);
        s->cv.wait(lk, [&] { return r.done; });
        return r.result;
      });
}

MessageBoxHost::~MessageBoxHost() {
  plat::set_message_box_backend(nullptr);
  {
    std::lock_guard g(shared_->m);
    shared_->host = nullptr;
  }
  fail_pending();
}

void MessageBoxHost::fail_pending() {
  std::lock_guard g(shared_->m);
  for (Request* r : shared_->pending) {
    r->result = 0;  // answered headless by the caller
    r->done = true;
  }
  shared_->pending.clear();
  shared_->cv.notify_all();
}

void MessageBoxHost::serve() {
  // The box runs a nested loop in which this object may go; keep the state.
  std::shared_ptr<Shared> s = shared_;
  for (;;) {
    Request* r;
    {
      std::lock_guard g(s->m);
      if (s->pending.empty()) return;
      r = s->pending.front();
      s->pending.pop_front();
    }
    const int result = show(r->text, r->caption, r->flags);
    std::lock_guard g(s->m);
    r->result = result;
    r->done = true;
    s->cv.notify_all();
  }
}

int MessageBoxHost::show(std::string_view text, std::string_view caption, unsigned flags) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  QWidget* owner = owner_window();
  QMessageBox box(qt_icon(flags), from_utf8(caption), QString(), QMessageBox::NoButton, owner);
  const std::vector<int> ids = plat::message_box_buttons(flags);
  std::vector<std::pair<QAbstractButton*, int>> buttons;
  for (int id : ids) {
    // All has no standard button of its own: a button of that name that accepts.
    QAbstractButton* b = id == IDALL ? box.addButton(QStringLiteral("All"), QMessageBox::AcceptRole)
                                     : box.addButton(standard_button(id));
    buttons.emplace_back(b, id);
  }
  fit_text(box, from_utf8(text), owner);
  // The window manager shows the title whole beside its buttons: the box
  // sizes itself by its layout, so the button row asks for that width.
  if (auto* row = box.findChild<QWidget*>(QStringLiteral("qt_msgbox_buttonbox")); row && box.layout()) {
    const QMargins m = box.layout()->contentsMargins();
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    int need = title_room(&box, box.windowTitle());
    if (screen) need = std::min(need, screen->availableGeometry().width() - 2 * kFrameRoom);
    row->setMinimumWidth(std::max(row->minimumWidth(), need - m.left() - m.right()));
  }
  const int def = plat::message_box_default(flags);
  for (auto& [b, id] : buttons) {
    if (id == def) box.setDefaultButton(qobject_cast<QPushButton*>(b));
    // Escape closes a box that has Cancel, or a box with OK alone.
    if (id == IDCANCEL || ids.size() == 1) box.setEscapeButton(b);
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (auto& [b, id] : buttons) {
    if (b == clicked) return id;
  }
  return 0;
}

}  // namespace plat::qt
