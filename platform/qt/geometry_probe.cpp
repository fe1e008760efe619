#include "platform/qt/geometry_probe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdio>
#include <set>

#include "platform/files.h"

namespace plat::qt {

namespace {

QString escaped(QString s) {
  s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  s.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
  s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  s.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  return s;
}

QString shown_text(const QWidget* w) {
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  // A label's text as a reader sees it: without the invisible characters
  // that steer where a message box wraps a path.
  if (auto* l = qobject_cast<const QLabel*>(w)) return QString(l->text()).remove(QChar(0x200B)).remove(QChar(0x2060));
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->displayText();
  return w->isWindow() ? w->windowTitle() : QString();
}

// A composite control that Qt lays out entirely itself: everything inside it
// is Qt's (a spin box's line edit, a list's viewport and its editors, the
// file dialog's parts).
bool composite(const QWidget* w) {
  return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QCalendarWidget*>(w) || qobject_cast<const QTabBar*>(w) ||
         w->inherits("QFileDialog");
}

// A part of a control that Qt makes and lays out itself: a named part of
// its own ("qt_..."): a scroll area's viewport and scroll bars, a tab
// widget's tab bar and page stack, a tool bar's extension button; the size
// grip in a window's corner; an editable combo box's line edit; and
// anything inside a composite control. What a program puts inside a tab
// page, a scroll area's content, a tool bar, a menu bar or a combo box is
// its own and is checked against its siblings there.
bool internal(const QWidget* w) {
  if (w->isWindow()) return false;
  if (w->objectName().startsWith(QLatin1String("qt_")) || w->inherits("QSizeGrip")) return true;
  const QWidget* p = w->parentWidget();
  if (auto* combo = qobject_cast<const QComboBox*>(p); combo && combo->lineEdit() == w) return true;
  for (; p; p = p->parentWidget()) {
    if (composite(p)) return true;
    if (p->isWindow()) break;
  }
  return false;
}

class Probe : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit Probe(QObject* parent) : QObject(parent) { qApp->installNativeEventFilter(this); }
  ~Probe() override {
    if (qApp) qApp->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
    if (cm->format != 32 || cm->type != request_atom()) return false;
    describe(cm->window, cm->data.data32[0]);
    return true;
  }

 private:
  xcb_atom_t request_atom() {
    if (atom_) return atom_;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return XCB_ATOM_NONE;
    xcb_connection_t* c = x11->connection();
    if (!c) return XCB_ATOM_NONE;
    static const char kName[] = "_VQL_DESCRIBE_CONTROLS";
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
    if (r) {
      atom_ = r->atom;
      free(r);
    }
    return atom_;
  }

  static void describe(xcb_window_t id, uint32_t serial) {
    // The window's native window as it is now: a change of flags (stay on
    // top) makes a new one, which the widget's own id does not follow.
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowHandle() && w->windowHandle()->handle() && w->windowHandle()->winId() == WId(id)) window = w;
    const QString dir = qEnvironmentVariable("VQL_GEOMETRY_DIR");
    if (dir.isEmpty()) return;
    // Only the program's own windows are described: the id in a client
    // message is whatever its sender put there, and each id names a file.
    if (!window && !own_window(id)) return;
    // A program makes a few windows in its life; the files stay as many.
    static std::set<xcb_window_t> described;
    constexpr size_t kMostFiles = 1024;
    if (!described.count(id)) {
      if (described.size() >= kMostFiles) {
        static bool said = false;
        if (!said) std::fprintf(stderr, "geometry probe: more than %zu windows described; no more files\n", kMostFiles);
        said = true;
        return;
      }
      described.insert(id);
    }
    // Layouts that are still pending would place the widgets elsewhere a
    // moment later: settle them first, as the next paint would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QString text = QStringLiteral("serial %1 %2 %3\n")
                       .arg(serial)
                       .arg(window ? window->width() : 0)
                       .arg(window ? window->height() : 0);
    if (window) {
      QHash<const QWidget*, int> ids;
      ids.insert(window, 0);
      text += QStringLiteral("0\t-1\t%1\t%2\t0\t0\t0\t%3\t%4\t%5\n")
                  .arg(QString::fromLatin1(window->metaObject()->className()), escaped(window->objectName()))
                  .arg(window->width())
                  .arg(window->height())
                  .arg(escaped(window->windowTitle()));
      // Parents before their children: findChildren walks depth first.
      for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisible()) continue;
        const auto found = ids.constFind(w->parentWidget());
        if (found == ids.constEnd()) continue;
        const int parent = *found;  // before the insert below moves the table
        const int me = int(ids.size());
        ids.insert(w, me);
        const QPoint at = w->mapTo(window, QPoint(0, 0));
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t")
                    .arg(me)
                    .arg(parent)
                    .arg(QString::fromLatin1(w->metaObject()->className()), escaped(w->objectName()))
                    .arg(internal(w) ? 1 : 0)
                    .arg(at.x())
                    .arg(at.y())
                    .arg(w->width())
                    .arg(w->height()) +
                escaped(shown_text(w)) + QLatin1Char('\n');
      }
    }
    // Whole or not at all, and never through a link in the file's place.
    const QByteArray bytes = text.toUtf8();
    const QString file = QDir(dir).filePath(QString::number(id) + QStringLiteral(".txt"));
    plat::replace_host_file_atomic(file.toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())));
  }

  static bool own_window(xcb_window_t id) {
    for (QWindow* w : QGuiApplication::allWindows())
      if (w->handle() && w->winId() == WId(id)) return true;
    return false;
  }

  xcb_atom_t atom_ = XCB_ATOM_NONE;
};

}  // namespace

void install_geometry_probe() {
  static bool done = false;
  if (done || !qApp || qEnvironmentVariableIsEmpty("VQL_GEOMETRY_DIR") ||
      QGuiApplication::platformName() != QLatin1String("xcb"))
    return;
  done = true;
  new Probe(qApp);
}

}  // namespace plat::qt
