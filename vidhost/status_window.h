// The server's status window, headless part: the model of the client list,
// the event log, the option boxes and the window's visibility, the texts by
// number, and the handling of the window messages that concern the server
// (the host's WM_VIDHOST_CONTROL commands, the 30-second registration timer,
// the talk player's completions, the registration socket's notifications).
// The messages arrive at the server's window on the thread that owns it; its
// procedure hands everything it does not handle itself to handle_message().
//
// A view (the Qt dialog in vidhost/qt) attaches to the model and is told of
// every change; it re-reads the model on its own thread. While no view is
// attached the process has no display: the log lines also go to the file
// "C:\Vql-Video\VidHost.log".
//
// Threads: the model has its own mutex and may be called from any thread;
// callers may hold a slot's mutex (the model never takes one itself, except in
// the commands, which run on the window's thread holding nothing).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace vidhost {
struct ClientSlot;
}

namespace vidhost::status {

// Texts by number: the server's own English table, or the code page 936
// table when the resource library "VDHS936.DLL" loads at start-up. Both are
// compiled into the library (UTF-8, in a number range of the server's own so
// that they cannot meet the host program's texts); text() gives UTF-8, and
// texts for the wire are converted with plat::utf8_to_cp936.
enum class Language { English, Chinese };
constexpr int kEnglishTextBase = 65000;
constexpr int kChineseTextBase = 69360;
void choose_language();  // at start-up
void set_language(Language l);
Language language();
std::string text(int number);

// The log keeps the latest lines only, since clients can make it grow at will.
constexpr size_t kLogCap = 5000;
constexpr const char* kLogFile = "C:\\Vql-Video\\VidHost.log";
// Appends one finished line (time stamp included).
void append_log(const std::string& line);
std::vector<std::string> log_lines();
void clear_log();

// Window messages and ids.
constexpr uint32_t kRegistrationTimer = 10;
constexpr uint32_t kRegistrationInterval = 30000;
constexpr uint32_t WM_VIDHOST_TRAY = 1124;
constexpr int kCmdShow = 1;
constexpr int kCmdDisconnect = 1002;
constexpr int kCmdClose = 1003;
constexpr int kBoxEncrypt = 1004;
constexpr int kBoxRegistry = 1005;
constexpr int kBoxRecompress = 1008;
constexpr const char* kVersion = "V2.1.2";

struct ClientRow {
  int id = 0;  // slot index + 1
  std::string address, user, camera, link_time, status;
};

class View {
 public:
  virtual ~View() = default;
  // Something changed (rows, log, boxes, caption, visibility). Called on any
  // thread, with no lock of the model held.
  virtual void status_changed() = 0;
};
void attach_view(View* v);
// How the window's display is made and unmade at window start and end: the
// shared library puts in the Qt dialog's hooks (they make it only in a
// program with a Qt application); without hooks the model stays headless.
struct ViewHooks {
  void (*make)() = nullptr;
  void (*destroy)() = nullptr;
};
void set_view_hooks(ViewHooks hooks);
void detach_view(View* v);
bool has_view();

// The client list: the row of a slot follows its socket (the caller holds
// the slot's mutex).
void update_client_list(const ClientSlot& s);
std::vector<ClientRow> client_rows();
void clear_client_list();

// Window state.
std::string caption();
void set_caption(const std::string& c);  // e.g. "%d, %d" at each receive
bool visible();
bool box_checked(int box);
void set_box_checked(int box, bool on);  // ticks a box without acting on it
int selected_slot();                     // -1: no row selected
void select_slot(int slot);

// Window start: caption, the 30-second timer on the server's window.
void window_start(plat::Hwnd window);
void window_end(plat::Hwnd window);

// The operator's actions (on the window's thread): command 1 and 1003, the
// Disconnect button, the boxes (ticked: the box's new state).
void command(int id);
void box_clicked(int box, bool ticked);

// Messages for the server's window that are not its socket notifications.
// True when handled.
bool handle_message(const plat::Msg& m, plat::LResult& result);

}  // namespace vidhost::status
