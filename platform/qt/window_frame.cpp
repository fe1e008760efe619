#include "platform/qt/window_frame.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

namespace plat::qt {

namespace {

// The Motif window manager hints' bits.
constexpr unsigned long kHintFunctions = 1, kHintDecorations = 2;
constexpr unsigned long kFuncMove = 4, kFuncClose = 32;
constexpr unsigned long kDecorBorder = 2, kDecorTitle = 8, kDecorMenu = 16;

xcb_atom_t intern(xcb_connection_t* c, const char* name, size_t len) {
  xcb_atom_t atom = XCB_ATOM_NONE;
  if (xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(len), name), nullptr)) {
    atom = r->atom;
    free(r);
  }
  return atom;
}

void write_hints(QWidget* window, FrameButtons buttons) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // The native window as it is now (a change of flags makes a new one).
  const QWindow* native = window->windowHandle();
  if (!x11 || !native || !native->handle()) return;
  // Only where the program talks to an X server itself (the offscreen
  // platform answers as an X application too, without a connection).
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  xcb_connection_t* c = x11->connection();
  if (!c) return;
  static const char kName[] = "_MOTIF_WM_HINTS";
  const xcb_atom_t atom = intern(c, kName, sizeof kName - 1);
  if (atom == XCB_ATOM_NONE) return;
  const MotifHints h = motif_hints(buttons);
  // flags, functions, decorations, input mode, status: 32-bit words.
  const uint32_t words[5] = {uint32_t(h.flags), uint32_t(h.functions), uint32_t(h.decorations), 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(native->winId()), atom, atom, 32, 5, words);
  xcb_flush(c);
}

// Qt writes its own hints when it makes the native window and whenever the
// window's flags change; the show event comes after both and before the
// window is mapped.
class FrameAsker : public QObject {
 public:
  FrameAsker(QWidget* window, FrameButtons buttons) : QObject(window), buttons_(buttons) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != parent()) return false;
    auto* w = static_cast<QWidget*>(o);
    if (e->type() == QEvent::Show) write_hints(w, buttons_);
    return false;
  }

 private:
  FrameButtons buttons_;
};

// Whether a window asks to be kept from being minimised: it asked for its
// frame here (no choice offers a minimise button), or it is a dialog, or
// names its title-bar buttons itself, without the minimise button.
bool asks_no_minimise(const QWidget* w) {
  for (const QObject* o : w->children())
    if (dynamic_cast<const FrameAsker*>(o)) return true;
  const Qt::WindowFlags f = w->windowFlags();
  const Qt::WindowType type = w->windowType();
  // A main window that names its buttons (a close button, say) names all
  // it has; one that names none gets every button.
  constexpr Qt::WindowFlags kNamed = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                     Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                     Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint;
  const bool names_buttons = f.testFlag(Qt::CustomizeWindowHint) || (type == Qt::Window && (f & kNamed));
  return (type == Qt::Dialog || type == Qt::Sheet || names_buttons) && !f.testFlag(Qt::WindowMinimizeButtonHint);
}

// Some window managers draw a minimise button on every frame whatever the
// window asks, and minimise by it. A window that asked for none comes
// straight back: a dialog minimised where no task bar shows it leaves its
// program refusing every click (or, with its owner taken down with it, an
// empty screen) with nothing to give it back.
class MinimiseGuard : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::WindowStateChange || !o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    if (!w->isWindow() || !w->isMinimized() || !asks_no_minimise(w)) return false;
    QPointer<QWidget> guarded(w);
    QTimer::singleShot(0, this, [guarded] {
      if (!guarded || !guarded->isMinimized()) return;
      guarded->setWindowState(guarded->windowState() & ~Qt::WindowMinimized);
      guarded->show();
      guarded->raise();
      guarded->activateWindow();
    });
    return false;
  }
};

}  // namespace

void install_minimise_guard() {
  static bool done = false;
  if (done || !qApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  done = true;
  qApp->installEventFilter(new MinimiseGuard(qApp));
}

MotifHints motif_hints(FrameButtons buttons) {
  switch (buttons) {
    case FrameButtons::None:
      return {kHintFunctions | kHintDecorations, kFuncMove, kDecorBorder | kDecorTitle};
    case FrameButtons::NoneFixed:
      return {kHintFunctions | kHintDecorations, 0, kDecorBorder | kDecorTitle};
    case FrameButtons::CloseOnly:
      return {kHintFunctions | kHintDecorations, kFuncMove | kFuncClose, kDecorBorder | kDecorTitle | kDecorMenu};
  }
  return {0, 0, 0};
}

void ask_frame_buttons(QWidget* window, FrameButtons buttons) {
  if (!window) return;
  for (QObject* o : window->children())
    if (auto* old = dynamic_cast<FrameAsker*>(o)) delete old;
  new FrameAsker(window, buttons);
  if (window->isVisible()) write_hints(window, buttons);
}

void bring_to_front(QWidget* window) {
  if (!window) return;
  // Only the minimised state is taken away: showNormal() would also take
  // the window out of its maximised or full-screen state.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

void keep_above(QWidget* window, bool on) {
  if (!window) return;
  QWindow* native = window->windowHandle();
  if (!native) return;
  // Qt's flag, so that the window comes back in the layer it is in when it
  // is shown again.
  if (native->flags().testFlag(Qt::WindowStaysOnTopHint) != on) {
    const QSignalBlocker quiet(native);
    native->setFlag(Qt::WindowStaysOnTopHint, on);
  }
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !native->handle() || !window->isVisible()) return;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  xcb_connection_t* c = x11->connection();
  if (!c) return;
  // A shown window's state is changed by asking the window manager: a
  // _NET_WM_STATE message to the root window.
  static const char kState[] = "_NET_WM_STATE", kAbove[] = "_NET_WM_STATE_ABOVE";
  const xcb_atom_t state = intern(c, kState, sizeof kState - 1), above = intern(c, kAbove, sizeof kAbove - 1);
  if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = xcb_window_t(native->winId());
  ev.type = state;
  ev.data.data32[0] = on ? 1 : 0;  // add or remove
  ev.data.data32[1] = above;
  ev.data.data32[3] = 1;  // asked by an application
  xcb_send_event(c, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
}

int title_room(const QWidget* window, const QString& title) {
  if (!window) return 0;
  QFont bold = window->font();
  bold.setBold(true);
  const QFontMetrics m(bold);
  // A title bar is about one and a half lines of its font high; the icon
  // and each button take a square of it, and the label a margin each side.
  const int bar = m.height() * 3 / 2;
  // Qt gives a window without a title the program's name for the title bar.
  const QString shown = title.isEmpty() ? QGuiApplication::applicationDisplayName() : title;
  return m.horizontalAdvance(shown) + 4 * bar + 2 * m.averageCharWidth() + 16;
}

void widen_for_title(QWidget* window) {
  if (!window) return;
  const int need = title_room(window, window->windowTitle());
  if (window->minimumWidth() < need) window->setMinimumWidth(need);
}

}  // namespace plat::qt
