/*
 * Keeps one mutex-guarded model of the server's status display and handles the window messages
 * that act on the server. A change is made under the model's lock, which is released before
 * notify() calls the attached views; getters hand out copies for the views to read. Operator
 * actions run the other way, from command() and box_clicked() into the application's slots and
 * options. handle_message() offers each message to the talk player first, then checks for
 * registration, timer, close, tray and control messages.
 */
#include "vidhost/status_window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "vidhost/registration.h"
#include "vidhost/talkback.h"
#include "vidhost/vidhost_app.h"

namespace vidhost::status {

namespace {

constexpr const char* kOptionsFile = "C:\\Vql-Video\\VQLSystem.ini";
// The log file of a process without a display starts again once it passes
// this size, the previous one kept beside it.
constexpr uint64_t kLogFileCap = 4u << 20;
constexpr const char* kOldLogFile = "C:\\Vql-Video\\VidHost.old";

// Atomic, so that text() can read it without the model's mutex.
std::atomic<Language> g_language{Language::English};

// State shared under mu. selected is a slot index while a row's id is one higher, so slot 2 goes
// with row id 3. The views are borrowed pointers and must be detached before they are destroyed.
struct Model {
  std::mutex mu;
  std::deque<std::string> log;
  std::vector<ClientRow> rows;
  std::string caption;
  bool visible = false;
  bool encrypt = false, registry = false, recompress = false;
  int selected = -1;
  std::vector<View*> views;
};

Model& model() {
  static Model* m = new Model;  // lives as long as the process
  return *m;
}

// Held while views are told of a change and while one detaches, so that a
// view is never called after it has gone; views only note the change.
std::mutex& view_mu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// Lock order is view_mu() first, then the model's mutex, as in detach_view(). The list is copied
// so that views can read the model from status_changed(). view_mu() stays held during those calls,
// so a view must not detach itself or call a notifying setter from there: that would lock the same
// mutex twice.
void notify() {
  Model& m = model();
  std::lock_guard vl(view_mu());
  std::vector<View*> views;
  {
    std::lock_guard lk(m.mu);
    views = m.views;
  }
  for (View* v : views) v->status_changed();
}

// The caller must serialize calls, since the size check, the renaming and the append belong
// together. The size is tested before the append, so a file of exactly 4,194,304 bytes still takes
// one more line and is moved aside at the next. The old copy goes first to free its name.
void write_log_file(const std::string& line) {
  if (auto size = plat::file_size(kLogFile); size && *size > kLogFileCap) {
    plat::delete_file(kOldLogFile);
    plat::rename_file(kLogFile, kOldLogFile);
  }
  plat::append_file(kLogFile, plat::utf8_to_cp936(line) + "\r\n");
}

std::string two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// The pointer leads into the model, so it may be used only under the model's mutex; an unknown box
// gives null.
bool* box_field(Model& m, int box) {
  switch (box) {
    case kBoxEncrypt: return &m.encrypt;
    case kBoxRegistry: return &m.registry;
    case kBoxRecompress: return &m.recompress;
    default: return nullptr;
  }
}

}  // namespace

void choose_language() {
  // The Chinese resource library, when the installation has one, gives the
  // server its Chinese texts; else its own English table serves.
  set_language(plat::resolve_library("VDHS936.DLL") ? Language::Chinese : Language::English);
}
void set_language(Language l) { g_language = l; }
Language language() { return g_language.load(); }

std::string text(int number) {
  // The limit keeps the look-up inside the server's own number ranges: text 1 is 65001 in English
  // and 69361 in Chinese.
  if (number < 1 || number > 999) return {};
  const int base = language() == Language::Chinese ? kChineseTextBase : kEnglishTextBase;
  std::string t = plat::text(base + number);
  // A text missing from the Chinese table is taken from the English one.
  if (t.empty()) t = plat::text(kEnglishTextBase + number);
  // The tables may spell a carriage return as a backslash and an r; each such pair becomes the one
  // control character.
  for (size_t at = t.find("\\r"); at != std::string::npos; at = t.find("\\r", at + 1)) t.replace(at, 2, "\r");
  return t;
}

void append_log(const std::string& line) {
  Model& m = model();
  bool headless;
  {
    std::lock_guard lk(m.mu);
    m.log.push_back(line);
    while (m.log.size() > kLogCap) m.log.pop_front();
    // Decided under the same lock as the append. The file is written after the lock is released,
    // so disk work does not hold up users of the model.
    headless = m.views.empty();
  }
  if (headless) {
    static std::mutex file_mu;
    std::lock_guard lk(file_mu);
    write_log_file(line);
  } else {
    notify();
  }
}

std::vector<std::string> log_lines() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return {m.log.begin(), m.log.end()};
}

// Empties only the lines in memory; the log file stays as it is.
void clear_log() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  m.log.clear();
}

void attach_view(View* v) {
  Model& m = model();
  {
    std::lock_guard lk(m.mu);
    m.views.push_back(v);
  }
  // Gives the new view a first call, so that it can read what was set before it attached.
  notify();
}

void detach_view(View* v) {
  Model& m = model();
  std::lock_guard vl(view_mu());
  std::lock_guard lk(m.mu);
  m.views.erase(std::remove(m.views.begin(), m.views.end(), v), m.views.end());
}

bool has_view() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return !m.views.empty();
}

void update_client_list(const ClientSlot& s) {
  const int id = s.index + 1;
  ClientRow row;
  if (s.alive) {
    row.id = id;
    row.address = s.peer_address;
    row.user = s.user_name;
    // A negative channel leaves the camera text empty; channel 0 reads "camera 1".
    if (s.channel >= 0) row.camera = "camera " + std::to_string(s.channel + 1);
    const plat::LocalTime t = plat::to_local(s.connect_time);
    row.link_time = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
    row.status = "连接";
  }
  Model& m = model();
  {
    std::lock_guard lk(m.mu);
    // Rows are matched by id, not position, because they stand in the order they were added and
    // removals shift them.
    auto it = std::find_if(m.rows.begin(), m.rows.end(), [id](const ClientRow& r) { return r.id == id; });
    if (s.alive) {
      if (it == m.rows.end())
        m.rows.push_back(row);
      else
        *it = row;
    } else if (it != m.rows.end()) {
      m.rows.erase(it);
      // Otherwise the selection would point at a slot that is no longer listed, and a later client
      // there would inherit it.
      if (m.selected == s.index) m.selected = -1;
    }
  }
  notify();
}

std::vector<ClientRow> client_rows() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.rows;
}

void clear_client_list() {
  Model& m = model();
  {
    std::lock_guard lk(m.mu);
    m.rows.clear();
    m.selected = -1;
  }
  notify();
}

std::string caption() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.caption;
}

void set_caption(const std::string& c) {
  Model& m = model();
  {
    std::lock_guard lk(m.mu);
    m.caption = c;
  }
  notify();
}

bool visible() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.visible;
}

static void set_visible(bool on) {
  Model& m = model();
  {
    std::lock_guard lk(m.mu);
    m.visible = on;
  }
  notify();
}

bool box_checked(int box) {
  Model& m = model();
  std::lock_guard lk(m.mu);
  const bool* f = box_field(m, box);
  return f != nullptr && *f;
}

void set_box_checked(int box, bool on) {
  Model& m = model();
  {
    std::lock_guard lk(m.mu);
    if (bool* f = box_field(m, box)) *f = on;
  }
  notify();
}

int selected_slot() {
  Model& m = model();
  std::lock_guard lk(m.mu);
  return m.selected;
}

void select_slot(int slot) {
  Model& m = model();
  {
    std::lock_guard lk(m.mu);
    // A slot without a row clears the selection, so the Disconnect command is not aimed at an
    // unlisted slot.
    const bool listed = std::any_of(m.rows.begin(), m.rows.end(), [slot](const ClientRow& r) { return r.id == slot + 1; });
    m.selected = listed ? slot : -1;
  }
  notify();
}

namespace {
// Null means no display. The two hooks are stored one after the other, so both should be set
// before window_start() runs.
std::atomic<void (*)()> g_make_view{nullptr};
std::atomic<void (*)()> g_destroy_view{nullptr};
}  // namespace

void set_view_hooks(ViewHooks hooks) {
  g_make_view = hooks.make;
  g_destroy_view = hooks.destroy;
}

void window_start(plat::Hwnd window) {
  // The hook runs before the caption is set, so a view it attaches is told of the caption.
  if (auto make = g_make_view.load()) make();
  set_caption(text(1) + " " + kVersion);
  if (window != 0) plat::set_timer(window, kRegistrationTimer, kRegistrationInterval);
}

void window_end(plat::Hwnd window) {
  if (window != 0) plat::kill_timer(window, kRegistrationTimer);
  talkback::shutdown();
  // Hiding comes before the destroy hook, so a view still attached hears of it.
  set_visible(false);
  if (auto destroy = g_destroy_view.load()) destroy();
}

void command(int id) {
  switch (id) {
    case kCmdShow:
      set_visible(true);
      break;
    case kCmdClose:
      set_visible(false);
      break;
    case kCmdDisconnect: {
      // selected_slot() releases the model's mutex before the slot's is taken.
      // update_client_list() takes them in the order slot, then model, so holding them the other
      // way round here could deadlock.
      const int k = selected_slot();
      if (k < 0 || k >= kSlots) return;  // no row selected: nothing
      ClientSlot& s = app().slots[k];
      std::lock_guard lk(s.mu);
      // The operator ends the connection: the slot closes once its queued
      // packets are out. No dis-link notice goes with it, since a client
      // takes that notice for its own user's disconnect and would not
      // connect again.
      if (s.in_use) s.closing = true;
      break;
    }
    default:
      break;
  }
}

void box_clicked(int box, bool ticked) {
  const char* key = nullptr;
  VidhostApp& a = app();
  {
    // Connections accepted and channels requested afterwards take the new
    // value; current clients keep their copies.
    std::lock_guard lk(a.mu);
    switch (box) {
      case kBoxEncrypt:
        a.opts.encrypt = ticked;
        key = "Encrypt";
        break;
      case kBoxRegistry:
        a.opts.registry = ticked;
        key = "Registry";
        break;
      case kBoxRecompress:
        a.opts.recompress = ticked;
        key = "ReCompress";
        break;
      default:
        return;
    }
  }
  // Reached only for a known box, so key is set. The options' lock is already released, which
  // keeps the views' calls and the file write out of it.
  set_box_checked(box, ticked);
  plat::write_private_profile_string("VidHost", key, ticked ? "1" : "0", kOptionsFile);
}

bool handle_message(const plat::Msg& m, plat::LResult& result) {
  result = 0;
  if (talkback::handle_message(m)) return true;
  if (m.message == registration::WM_VIDHOST_REGISTRATION_SOCKET) {
    registration::on_socket_notification(m.wparam, m.lparam);
    return true;
  }
  // The timer runs whether or not registration is on, so ticking the box takes effect at the next
  // tick, within about 30 seconds. The option is copied so that registration starts without the
  // application's mutex held.
  if (m.message == plat::WM_TIMER && m.wparam == kRegistrationTimer) {
    bool on;
    {
      std::lock_guard lk(app().mu);
      on = app().opts.registry;
    }
    if (on) registration::start_registration();
    return true;
  }
  // Closing the window only hides it; the server goes on running.
  if (m.message == plat::WM_CLOSE) {
    set_visible(false);
    return true;
  }
  if (m.message == WM_VIDHOST_TRAY) {
    // The tray's menu is the view's own; it comes back as command 1.
    return true;
  }
  if (m.message == WM_VIDHOST_CONTROL) {
    switch (m.wparam) {
      case 1:
        set_visible(true);
        return true;
      case 2:
        set_visible(false);
        return true;
      // The service is closed before the quit message is posted, while the window's thread is
      // still handling messages.
      case 101:
        Close_Video_Servoice();
        plat::post_quit_message(0);
        return true;
      default:  // 5 and anything else: accepted without effect
        return true;
    }
  }
  return false;
}

}  // namespace vidhost::status
