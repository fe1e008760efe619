#include "platform/qt/window_frame.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSignalBlocker>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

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
  FrameButtons buttons() const { return buttons_; }

 private:
  FrameButtons buttons_;
};

// The frame a window asked for here, written again: Qt rewrites the hints
// from its own flags whenever they change on a shown window.
void write_asked_hints(QWidget* window) {
  for (QObject* o : window->children())
    if (auto* asker = dynamic_cast<FrameAsker*>(o)) {
      write_hints(window, asker->buttons());
      return;
    }
}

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

// Shaded to its title bar, or lowered under the other windows (openbox
// does both for a wheel notch on the title bar, and lowers for a middle
// click), a window that asked for no minimise button is out of sight just as
// a minimised one is, and comes back the same way. A dialog is only brought
// back from shading: the window manager stacks it with its owner, and it
// leaves the stay-on-top layer on its program's own asking.
//
// The restacking of a window is told on the window manager's frame around
// it, so the frame of each window is watched from the moment the window
// manager puts the window in it.
class StackGuard : public QObject, public QAbstractNativeEventFilter {
 public:
  StackGuard(QObject* parent, xcb_connection_t* c) : QObject(parent), c_(c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    root_ = screen ? screen->root : 0;
    static const char kState[] = "_NET_WM_STATE", kShaded[] = "_NET_WM_STATE_SHADED";
    state_ = intern(c, kState, sizeof kState - 1);
    shaded_ = intern(c, kShaded, sizeof kShaded - 1);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !message || !root_) return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    switch (ev->response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
        if (p->atom != state_ || state_ == XCB_ATOM_NONE) return false;
        if (QWidget* w = guarded(p->window, false); w && is_shaded(p->window)) bring_back(w, true);
        return false;
      }
      case XCB_REPARENT_NOTIFY: {
        const auto* r = static_cast<const xcb_reparent_notify_event_t*>(message);
        if (frames_.count(r->event)) return true;
        // One of the program's windows put in a frame: the frame is watched.
        if (r->event != r->window || r->parent == root_ || !own_window(r->window)) return false;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, r->parent, XCB_CW_EVENT_MASK, &mask);
        // Its place now: the window manager may have placed the frame before
        // it was watched, and only a later notice at the same place is a
        // restacking.
        QRect place;
        if (auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, r->parent), nullptr)) {
          place = QRect(g->x, g->y, g->width, g->height);
          free(g);
        }
        frames_[r->parent] = Frame{r->window, place};
        return false;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto* n = static_cast<const xcb_configure_notify_event_t*>(message);
        const auto f = frames_.find(n->event);
        if (f == frames_.end()) return false;
        // Only a restacking: a frame moved or resized (shaded, too) is not
        // lowered by it.
        const QRect now(n->x, n->y, n->width, n->height);
        const bool restacked = f->second.place == now;
        f->second.place = now;
        if (QWidget* w = guarded(f->second.client, true); w && restacked && at_the_bottom(n->event))
          bring_back(w, false);
        return true;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* d = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (!frames_.count(d->event)) return false;
        frames_.erase(d->event);
        return true;
      }
      case XCB_MAP_NOTIFY:
      case XCB_UNMAP_NOTIFY:
      case XCB_GRAVITY_NOTIFY:
      case XCB_CIRCULATE_NOTIFY: {
        // All of these carry the window they were sent for after the type
        // and the sequence number.
        xcb_window_t event_window = 0;
        std::memcpy(&event_window, static_cast<const char*>(message) + 4, 4);
        return frames_.count(event_window) != 0;
      }
      default:
        return false;
    }
  }

 private:
  bool own_window(xcb_window_t x) const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (xcb_window_t(w->internalWinId()) == x) return true;
    return false;
  }

  // The program's shown window of that X window that asked for no minimise
  // button; for `lowered`, only one that is not a dialog.
  QWidget* guarded(xcb_window_t x, bool lowered) const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (xcb_window_t(w->internalWinId()) != x || !w->isVisible() || w->isMinimized()) continue;
      if (!asks_no_minimise(w)) return nullptr;
      if (lowered && (w->windowType() == Qt::Dialog || w->windowType() == Qt::Sheet)) return nullptr;
      return w;
    }
    return nullptr;
  }

  bool is_shaded(xcb_window_t w) const {
    bool shaded = false;
    if (auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, state_, XCB_ATOM_ATOM, 0, 64), nullptr)) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
      for (int i = 0; i < xcb_get_property_value_length(r) / int(sizeof(xcb_atom_t)); ++i)
        if (atoms[i] == shaded_) shaded = true;
      free(r);
    }
    return shaded;
  }

  // Whether a frame lies under every other shown window the window manager
  // manages (override-redirect windows, its menus and pop-ups, aside).
  bool at_the_bottom(xcb_window_t frame) const {
    auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!r) return false;
    const xcb_window_t* kids = xcb_query_tree_children(r);
    const int n = xcb_query_tree_children_length(r);
    std::vector<xcb_window_t> below;
    bool found = false;
    for (int i = 0; i < n && !found; ++i) {
      if (kids[i] == frame) found = true;
      else below.push_back(kids[i]);
    }
    free(r);
    if (!found) return false;
    std::vector<xcb_get_window_attributes_cookie_t> asks;
    for (xcb_window_t b : below) asks.push_back(xcb_get_window_attributes(c_, b));
    bool bottom = true;
    for (auto& ask : asks)
      if (auto* a = xcb_get_window_attributes_reply(c_, ask, nullptr)) {
        if (a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect) bottom = false;
        free(a);
      }
    return bottom;
  }

  void bring_back(QWidget* w, bool unshade) {
    QPointer<QWidget> guarded_window(w);
    QTimer::singleShot(0, this, [this, guarded_window, unshade] {
      if (!guarded_window || !guarded_window->isVisible()) return;
      const auto x = xcb_window_t(guarded_window->internalWinId());
      if (unshade && x != 0 && is_shaded(x)) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = x;
        ev.type = state_;
        ev.data.data32[0] = 0;  // remove
        ev.data.data32[1] = shaded_;
        ev.data.data32[3] = 1;  // asked by an application
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        xcb_flush(c_);
      }
      guarded_window->raise();
      guarded_window->activateWindow();
    });
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t state_ = XCB_ATOM_NONE, shaded_ = XCB_ATOM_NONE;
  struct Frame {
    xcb_window_t client;  // the program's window in it
    QRect place;          // where it was last told to be
  };
  std::map<xcb_window_t, Frame> frames_;
};

}  // namespace

void install_minimise_guard() {
  static bool done = false;
  if (done || !qApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  done = true;
  qApp->installEventFilter(new MinimiseGuard(qApp));
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (xcb_connection_t* c = x11 ? x11->connection() : nullptr)
    qApp->installNativeEventFilter(new StackGuard(qApp, c));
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

bool bring_program_to_front(int pid) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || pid <= 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  xcb_connection_t* c = x11->connection();
  if (!c) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  static const char kList[] = "_NET_CLIENT_LIST", kPid[] = "_NET_WM_PID", kActive[] = "_NET_ACTIVE_WINDOW";
  const xcb_atom_t list = intern(c, kList, sizeof kList - 1), pid_atom = intern(c, kPid, sizeof kPid - 1),
                   active = intern(c, kActive, sizeof kActive - 1);
  if (!screen || list == XCB_ATOM_NONE || pid_atom == XCB_ATOM_NONE || active == XCB_ATOM_NONE) return false;
  std::vector<xcb_window_t> windows;
  if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, list, XCB_ATOM_WINDOW, 0, 4096),
                                       nullptr)) {
    const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
    windows.assign(w, w + xcb_get_property_value_length(r) / int(sizeof(xcb_window_t)));
    free(r);
  }
  for (xcb_window_t w : windows) {
    uint32_t owner = 0;
    if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr)) {
      if (xcb_get_property_value_length(r) >= 4) std::memcpy(&owner, xcb_get_property_value(r), 4);
      free(r);
    }
    if (owner != uint32_t(pid)) continue;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = active;
    ev.data.data32[0] = 2;  // the user's pick, as from a task bar
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    return true;
  }
  return false;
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
    // Qt has written its own frame hints over those the window asked for.
    write_asked_hints(window);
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
