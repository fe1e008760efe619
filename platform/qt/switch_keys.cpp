#include "platform/qt/switch_keys.h"

#include <QGuiApplication>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

namespace plat::qt {

namespace {

// Key symbols (X11/keysymdef.h).
constexpr xcb_keysym_t kAltL = 0xffe9, kAltR = 0xffea, kSuperL = 0xffeb, kSuperR = 0xffec, kTab = 0xff09,
                       kLeftTab = 0xfe20, kEscape = 0xff1b, kF4 = 0xffc1;

using Keys = std::vector<xcb_keycode_t>;

bool has(const Keys& keys, xcb_keycode_t k) {
  for (xcb_keycode_t x : keys)
    if (x == k) return true;
  return false;
}

}  // namespace

struct SwitchKeyBlock::Grabber {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;
  Keys alt, super, tab, escape, f4;
  Keys modifiers;  // every key bound to a modifier (Shift, Control...)
  bool alt_held = false;  // the keyboard is ours (held still) until Alt is released
  // After a key let through with Alt (a menu's Alt+letter), the keyboard
  // stays ours until Alt is released: every key but the switching ones is
  // handed on to the focused window, so that Tab with Alt still down never
  // reaches the window manager.
  bool after_letter = false;

  ~Grabber() {
    if (thread.joinable()) {
      stop = true;
      const char b = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake[1], &b, 1);
      thread.join();
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
    // The server lets go of every grab of a connection that ends.
    if (c) xcb_disconnect(c);
  }

  // Every key that gives one of the symbols.
  void find_keys() {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* r =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), uint8_t(count)), nullptr);
    if (!r) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    const int per = r->keysyms_per_keycode;
    for (int k = 0; k < count; ++k)
      for (int i = 0; i < per; ++i) {
        const xcb_keysym_t s = syms[k * per + i];
        const auto code = xcb_keycode_t(first + k);
        Keys* into = s == kAltL || s == kAltR         ? &alt
                     : s == kSuperL || s == kSuperR   ? &super
                     : s == kTab || s == kLeftTab     ? &tab
                     : s == kEscape                   ? &escape
                     : s == kF4                       ? &f4
                                                      : nullptr;
        if (into && !has(*into, code)) into->push_back(code);
      }
    free(r);
    if (auto* m = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(m);
      for (int i = 0; i < xcb_get_modifier_mapping_keycodes_length(m); ++i)
        if (codes[i] != 0 && !has(modifiers, codes[i])) modifiers.push_back(codes[i]);
      free(m);
    }
  }

  // A grab on the root window; one another program holds already is left
  // to it.
  void grab(xcb_keycode_t key, uint16_t modifiers, uint8_t keyboard_mode) {
    const xcb_void_cookie_t cookie =
        xcb_grab_key_checked(c, 0, root, modifiers, key, XCB_GRAB_MODE_ASYNC, keyboard_mode);
    if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) free(e);
  }

  bool start(const char* display) {
    c = xcb_connect(display, nullptr);
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen || ::pipe2(wake, O_CLOEXEC) != 0) return false;
    root = screen->root;
    find_keys();
    // After each key of Alt's grab the keyboard waits for this thread's
    // word: the key is dropped, or let through with nothing overtaking it.
    for (xcb_keycode_t k : alt) grab(k, XCB_MOD_MASK_ANY, XCB_GRAB_MODE_SYNC);
    for (xcb_keycode_t k : super) grab(k, XCB_MOD_MASK_ANY, XCB_GRAB_MODE_ASYNC);
    // Ctrl+Escape, with Caps Lock and Num Lock either way.
    for (xcb_keycode_t k : escape)
      for (int locks : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)})
        grab(k, uint16_t(XCB_MOD_MASK_CONTROL | locks), XCB_GRAB_MODE_ASYNC);
    xcb_flush(c);
    thread = std::thread([this] { run(); });
    return true;
  }

  void allow(uint8_t mode) { xcb_allow_events(c, mode, XCB_CURRENT_TIME); }

  xcb_atom_t atom(const char* name) {
    xcb_atom_t a = XCB_ATOM_NONE;
    if (auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr)) {
      a = r->atom;
      free(r);
    }
    return a;
  }

  // What the window manager's Alt+F4 does: a close request for the active
  // window.
  void close_active() {
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW"), close = atom("_NET_CLOSE_WINDOW");
    if (active == XCB_ATOM_NONE || close == XCB_ATOM_NONE) return;
    xcb_window_t w = 0;
    if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr)) {
      if (xcb_get_property_value_length(r) >= 4) std::memcpy(&w, xcb_get_property_value(r), 4);
      free(r);
    }
    if (w == 0) return;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = close;
    ev.data.data32[0] = XCB_CURRENT_TIME;
    ev.data.data32[1] = 1;  // asked by an application
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  }

  // A key of the grab passed on to the window that has the keyboard, as it
  // would have had it.
  void hand_on(const xcb_key_press_event_t* k, bool press) {
    xcb_window_t focus = XCB_NONE;
    if (auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
      focus = r->focus;
      free(r);
    }
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT) return;
    xcb_key_press_event_t ev = *k;
    ev.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    ev.event = focus;
    ev.child = XCB_NONE;
    ev.same_screen = 1;
    xcb_send_event(c, 1, focus, press ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&ev));
  }

  // Takes the keyboard while Alt is still down; a grab another program
  // holds is left to it.
  void hold_until_alt_released() {
    auto* g = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    after_letter = g && g->status == XCB_GRAB_STATUS_SUCCESS;
    free(g);
    if (!after_letter) return;
    // Alt let go before the grab took the keyboard: nothing to hold.
    bool down = false;
    if (auto* m = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
      for (xcb_keycode_t k : alt) down = down || (m->keys[k / 8] & (1 << (k % 8)));
      free(m);
    }
    if (!down) {
      after_letter = false;
      xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    }
  }

  // A key while the keyboard is held after a key let through with Alt.
  void key_after_letter(const xcb_key_press_event_t* k, bool press) {
    const xcb_keycode_t key = k->detail;
    if (has(alt, key)) {
      if (press) return;
      after_letter = false;
      xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
      return;
    }
    if (has(tab, key) || has(escape, key)) return;  // dropped
    if (has(f4, key)) {
      if (press) close_active();
      return;
    }
    hand_on(k, press);
  }

  void key(const xcb_key_press_event_t* k, bool press) {
    const xcb_keycode_t key = k->detail;
    if (after_letter) {
      key_after_letter(k, press);
      return;
    }
    if (has(alt, key)) {
      // Alt's press takes the keyboard; its release ends the grab.
      alt_held = press;
      allow(press ? XCB_ALLOW_SYNC_KEYBOARD : XCB_ALLOW_ASYNC_KEYBOARD);
      return;
    }
    if (!alt_held) return;  // a Windows key or Ctrl+Escape, or a key while one is held: dropped
    if (!press || has(tab, key) || has(escape, key) || has(modifiers, key)) {
      // Dropped; a modifier (Shift for Alt+Shift+Tab) is down all the same
      // for the keys after it.
      allow(XCB_ALLOW_SYNC_KEYBOARD);
    } else if (has(f4, key)) {
      close_active();
      allow(XCB_ALLOW_SYNC_KEYBOARD);
    } else {
      // Let through to the focused window, Alt still down; Alt's grab
      // ends, and the keyboard is taken again until Alt is released.
      alt_held = false;
      allow(XCB_ALLOW_REPLAY_KEYBOARD);
      hold_until_alt_released();
    }
  }

  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stop.load()) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        const uint8_t kind = ev->response_type & 0x7f;
        if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE)
          key(reinterpret_cast<const xcb_key_press_event_t*>(ev), kind == XCB_KEY_PRESS);
        free(ev);
      }
      xcb_flush(c);
      if (xcb_connection_has_error(c)) return;
      ::poll(fds, 2, -1);
    }
  }
};

SwitchKeyBlock::SwitchKeyBlock() = default;
SwitchKeyBlock::~SwitchKeyBlock() = default;

void SwitchKeyBlock::set(bool on) {
  if (on == (thread_ != nullptr)) return;
  if (!on) {
    thread_.reset();
    return;
  }
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  const QByteArray display = qgetenv("DISPLAY");
  auto g = std::make_unique<Grabber>();
  if (g->start(display.isEmpty() ? nullptr : display.constData())) thread_ = std::move(g);
}

}  // namespace plat::qt
