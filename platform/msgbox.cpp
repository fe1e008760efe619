// Message boxes: the answerer for tests, the GUI backend, or the headless
// default answer; every box is logged.
#include "platform/msgbox.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/text.h"

namespace plat {

namespace {

// The three hooks sit behind one mutex as pointers to const functions. A setter replaces the
// pointer and never changes the function behind it, so a box that has already taken a copy keeps
// running the old one to its end.
struct Hooks {
  std::mutex m;
  std::shared_ptr<const MessageBoxFn> answerer, backend;
  std::shared_ptr<const std::function<void(const std::string&)>> log;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

template <class T, class F>
void store(std::shared_ptr<const T>& slot, F&& fn) {
  // An empty function clears the slot, so later loads give null and message_box moves on to its
  // next choice.
  std::lock_guard g(hooks().m);
  if (fn) slot = std::make_shared<const T>(std::forward<F>(fn));
  else slot.reset();
}

template <class T>
std::shared_ptr<const T> load(const std::shared_ptr<const T>& slot) {
  // Only the pointer is copied under the lock; the caller runs the function after the lock is
  // released. A hook may therefore install another hook or open a box itself without deadlock.
  std::lock_guard g(hooks().m);
  return slot;
}

// One line for the log: control characters shown as escapes.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20) out += '?';
    else out += c;
  }
  return out;
}

std::string_view icon_name(unsigned flags) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONHAND: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "warning";
    case MB_ICONASTERISK: return "information";
    default: return "";
  }
}

}  // namespace

std::vector<int> message_box_buttons(unsigned flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_YESNOTOALL: return {IDYES, IDNO, IDNOTOALL, IDYESTOALL};
    case MB_YESNOALL: return {IDYES, IDNO, IDALL};
    default: return {IDOK};  // MB_OK and types this layer does not know
  }
}

int message_box_default(unsigned flags) {
  const std::vector<int> buttons = message_box_buttons(flags);
  // The default field counts from zero. MB_YESNO | MB_DEFBUTTON2 is 0x104, index 1, IDNO;
  // MB_OKCANCEL | MB_DEFBUTTON3 is 0x201, index 2 of two buttons, so IDOK.
  const size_t index = (flags & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

std::string_view message_box_button_name(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    case IDNOTOALL: return "No to All";
    case IDYESTOALL: return "Yes to All";
    case IDALL: return "All";
    default: return "?";
  }
}

int message_box(std::string_view text, std::string_view caption, unsigned flags) {
  const std::vector<int> buttons = message_box_buttons(flags);
  auto offered = [&](int id) { return std::find(buttons.begin(), buttons.end(), id) != buttons.end(); };

  int answer = 0;
  const char* how = "default";
  // At most one hook is asked: an installed answerer keeps the backend from being called at all.
  if (auto fn = load(hooks().answerer)) {
    answer = (*fn)(text, caption, flags);
    how = "answered";
  } else if (auto fn = load(hooks().backend)) {
    answer = (*fn)(text, caption, flags);
    how = "shown";
  }
  // Callers can rely on getting a button from the list. A hook that returns IDCANCEL for an
  // MB_YESNO box is overruled, and the box gets its default, IDYES here.
  if (answer == 0 || !offered(answer)) {
    if (answer != 0) how = "default, answer not offered";
    else if (std::string_view(how) == "shown") how = "default, not shown";
    answer = message_box_default(flags);
  }

  // With no hooks, flags 0x134 log as: message box [Save] Replace it? {warning; Yes/No} -> No
  // (default).
  std::string line = "message box [" + one_line(caption) + "] " + one_line(text) + " {";
  if (auto icon = icon_name(flags); !icon.empty()) line += std::string(icon) + "; ";
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (i) line += '/';
    line += message_box_button_name(buttons[i]);
  }
  line += "} -> " + std::string(message_box_button_name(answer)) + " (" + how + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  if (auto log = load(hooks().log)) (*log)(line);
  return answer;
}

int message_box_by_number(int text_no, int caption_no, unsigned flags) {
  return message_box(plat::text(text_no), plat::text(caption_no), flags);
}

void set_message_box_answerer(MessageBoxFn fn) { store(hooks().answerer, std::move(fn)); }
void set_message_box_backend(MessageBoxFn fn) { store(hooks().backend, std::move(fn)); }
void set_message_box_log(std::function<void(const std::string&)> fn) {
  store(hooks().log, std::move(fn));
}

}  // namespace plat
