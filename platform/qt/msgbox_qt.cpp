#include "platform/qt/msgbox_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/msgbox.h"
#include "platform/qt/geometry_probe.h"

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
  // A box fits the screen however many lines it is given: past the first
  // ones, the rest wait in its details (a scrolling list), and a line says
  // how many they are.
  QStringList lines = from_utf8(text).split(QLatin1Char('\n'));
  QString details;
  if (lines.size() > kBoxLines) {
    details = lines.mid(kBoxLines).join(QLatin1Char('\n'));
    const qsizetype more = lines.size() - kBoxLines;
    lines = lines.mid(0, kBoxLines);
    lines << QString() << QStringLiteral("... and %1 more line%2 in the details.").arg(more).arg(more == 1 ? "" : "s");
  }
  QMessageBox box(qt_icon(flags), from_utf8(caption), lines.join(QLatin1Char('\n')), QMessageBox::NoButton,
                  owner_window());
  if (!details.isEmpty()) box.setDetailedText(details);
  const std::vector<int> ids = plat::message_box_buttons(flags);
  std::vector<std::pair<QAbstractButton*, int>> buttons;
  for (int id : ids) {
    // All has no standard button of its own: a button of that name that accepts.
    QAbstractButton* b = id == IDALL ? box.addButton(QStringLiteral("All"), QMessageBox::AcceptRole)
                                     : box.addButton(standard_button(id));
    buttons.emplace_back(b, id);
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
