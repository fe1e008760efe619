// The keypad's logic (TMainPTZForm without its widgets): program state, the
// connection to the PTZ server, the login reply's limits and feature masks,
// the commands the controls send, the login and diagnostic dialogs' lists and
// the registry values kept between runs. The widgets (tiltpad/ui) show the
// model and turn clicks into these calls; tests drive the same calls.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/net.h"
#include "tiltpad/link/ptz_frames.h"

namespace tiltpad {

constexpr uint32_t WM_WAKE_INSTANCE = 0x0500;
constexpr uint32_t WM_TILTPAD_CLOSE = 0x812D;        // closes the keypad
constexpr uint32_t WM_TILTPAD_SOCKET = plat::WM_USER + 1;  // the server connection's events
constexpr uint32_t WM_TILTPAD_LOOKUP = plat::WM_USER + 2;  // wParam: a name look-up that has its answer
constexpr const char* kWindowClass = "#32770";
constexpr const char* kWindowTitle = "Tiltpad";
constexpr const char* kSetupKey = ".DEFAULT\\software\\VQL\\PTZ\\Setup";
constexpr const char* kRecentKey = ".DEFAULT\\software\\VQL\\TILTPAD\\Recent Server List";
constexpr int kExpandedW = 137, kExpandedH = 552, kCollapsedSize = 34;
constexpr int kDefaultExpandedX = 982, kDefaultExpandedY = 158;
constexpr size_t kRecentServers = 10, kRecentTexts = 8;
// Beside the recent servers and texts: the code page they are written in
// (UTF-8, 65001); a key without it holds an older keypad's code page 936.
constexpr const char* kTextCodePage = "TextCodePage";
constexpr uint32_t kUtf8CodePage = 65001;
// Bytes taken from the server per read notice: the window's loop runs
// between two reads, however fast the server sends.
constexpr size_t kReadChunk = 100;
// Received diagnostic lines kept (and shown), the oldest going first.
constexpr size_t kMaxDiagLines = 1000;

// A text as a frame's field carries it: in code page 936, every character
// as itself, within max bytes; nullopt when the code page cannot hold a
// character of it ("q😀" must not reach the server as "q?") or it is longer.
std::optional<std::string> FrameText(std::string_view utf8, size_t max);

// What the diagnostic dialog's Send did with a text.
enum class DiagSendResult {
  Sent,
  Empty,    // nothing to send
  NotHeld,  // a character code page 936 cannot hold: nothing sent
  TooLong,  // more than a frame carries (248 bytes in code page 936): nothing sent
};

// A server text that is a dotted IPv4 address: four parts of one to three
// digits, each at most 255.
bool IsIPv4Address(const std::string& text);
// Four dot-separated numbers that are no address (a part above 255): such a
// text is a host name that cannot exist.
bool IsBadDottedNumber(const std::string& text);

// A number field (spin edit): the value stays within minimum and maximum.
struct NumberField {
  int value = 0, min = 0, max = 0, digits = 3;
  void set(int v) { value = v < min ? min : v > max ? max : v; }
  void set_range(int lo, int hi);
};

struct SpeedSlider {
  int min = 0, max = 70, step = 10, position = 30;
};

// The control groups that the login reply's feature masks switch (1 to 16);
// group 8 is the IdleCode box's ticked state, not an enabled state.
int GroupOf(PtzCode code);

// The login dialog's lists and texts (TTiltpadClientForm).
struct LoginModel {
  std::vector<std::string> servers, users;  // most recent last
  std::string server, user;
  // OK: a non-empty text moves to the end of its list and stays the text.
  void Accept();
  // A computer chosen by browsing joins the list and becomes the server text.
  void Browsed(const std::string& name);
};

// The diagnostic dialog's list and text field.
struct DiagModel {
  std::vector<std::string> items;  // the last texts sent, most recent last
  std::deque<std::string> lines;   // the text field: the last kMaxDiagLines received texts (UTF-8)
};

// Host names and addresses: the look-ups that may wait on the network.
class NameService {
 public:
  virtual ~NameService() = default;
  virtual std::optional<std::string> resolve_ipv4(const std::string& host) = 0;
  virtual std::optional<std::string> reverse_lookup(const std::string& ip) = 0;
};
// The system's resolver (platform/net).
NameService& system_names();

// Look-ups run off the window thread, each on a thread of its own; when one
// has its answer, the window gets WM_TILTPAD_LOOKUP with its number.
class Lookups {
 public:
  Lookups() = default;
  ~Lookups();  // waits for the look-ups still running
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;
  // Starts a look-up whose answer goes to window h; its number (never 0).
  uint32_t start(plat::Hwnd h, std::function<std::optional<std::string>()> job);
  // The answer of look-up n once its message came.
  std::optional<std::string> take(uint32_t n);

 private:
  struct Job {
    std::thread thread;
    std::optional<std::string> answer;
  };
  std::mutex mu_;
  std::map<uint32_t, std::unique_ptr<Job>> jobs_;
  uint32_t next_ = 1;
};

struct KeypadModel {
  std::string server_panel, user_panel, mode_panel;  // UTF-8
  std::array<bool, 17> group_on{};                   // by group 1 to 16 (8 unused)
  bool idle_checked = false;
  NumberField monitor{1, 1, 254, 3}, camera{0, 0, 254, 3}, preset{0, 0, 128, 3}, aux{0, 0, 128, 3};
  SpeedSlider speed;
  bool server_menu = true, diag_menu = false;
  bool expanded = true;
  int collapsed_x = 0, collapsed_y = 0;
  int expanded_x = kDefaultExpandedX, expanded_y = kDefaultExpandedY;
  bool enabled(PtzCode c) const { return group_on[size_t(GroupOf(c))]; }
  bool speed_enabled() const { return group_on[4]; }
};

// What the keypad needs of its window. Every hook is the window's to do.
class KeypadScreen {
 public:
  virtual ~KeypadScreen() = default;
  virtual void refresh() = 0;                  // the model changed: show it
  virtual bool run_login_dialog(bool centred_on_keypad) = 0;  // modal; true on OK
  virtual void run_diagnostic_dialog() = 0;    // modal, centred over the keypad
  virtual void diag_line_added() = 0;          // a received text joined the field
  virtual void close_keypad() = 0;             // ends the program
  virtual void wake() = 0;                     // restore when minimised, else to the front
  virtual void show_request(plat::ShowRequest r) = 0;  // another program's ShowWindow
  virtual void focus_reconnect_button() = 0;
};

class Keypad {
 public:
  // args: the command line's arguments (without the program).
  Keypad(KeypadScreen& screen, std::vector<std::string> args);
  ~Keypad();
  Keypad(const Keypad&) = delete;
  Keypad& operator=(const Keypad&) = delete;

  // The program's single instance: true when a keypad started from the same
  // executable runs already (it was told to come to the front).
  static bool WakeRunningCopy();

  void FormCreate();
  void FormShow();
  void FormClose();

  // Controls (left button only; the window filters the others).
  void ControlDown(PtzCode code);
  void ControlUp(PtzCode code);
  void SetIdleChecked(bool on) { model_.idle_checked = on; }
  void SetNumber(NumberField& f, int v) { f.set(v); }
  void SetSpeed(int position) { model_.speed.position = position; }
  void IconClick();
  void Collapse();
  void Expand();
  void Reconnect();
  // The title picture dragged while expanded: the new expanded position.
  void Moved(int x, int y);

  // Menu entries.
  void MenuServer();
  void MenuDiagnostic();
  void MenuExit();

  // The diagnostic dialog's Send: the text goes out whole, or not at all.
  DiagSendResult DiagSend(const std::string& text_utf8);

  // Opens the connection with the login dialog's server and user.
  void ClientLinkServerCode();
  void CloseConnection();

  KeypadModel& model() { return model_; }
  LoginModel& login() { return login_; }
  DiagModel& diag() { return diag_; }
  bool local_mode() const { return local_; }
  bool connected() const { return connected_; }
  bool connect_by_address() const { return by_address_; }
  const std::string& user_name() const { return user_name_; }
  const std::string& computer_name() const { return computer_name_; }
  const std::string& local_address() const { return local_address_; }
  plat::Hwnd window() const { return window_; }
  const PtzReceiveRing& ring() const { return ring_; }
  // The server's port (tests run their server on a free one).
  void set_server_port(uint16_t port) { port_ = port; }
  // The resolver the look-ups use (tests give their own).
  void set_name_service(NameService& names) { names_ = &names; }

 private:
  plat::LResult on_message(const plat::Msg& m);
  void on_socket(uint32_t event, int error);
  void on_read();
  void on_lookup(uint32_t n);
  void connect_to(const std::string& address);
  void on_frame(const PtzFrame& f);
  void apply_reply(const PtzLoginReply& r);
  void disable_all();
  // Disconnected, every control off; the server field shows text `why`
  // (32: the connection failed).
  void connect_failed(int why = 32);
  void send(const Bytes& frame);
  Bytes command(PtzCode code, bool pressed) const;
  void read_registry();
  void set_group(int g, bool on);

  KeypadScreen& screen_;
  KeypadModel model_;
  LoginModel login_;
  DiagModel diag_;
  std::vector<std::string> args_;
  std::string computer_name_, local_address_;
  bool local_ = false;
  bool by_address_ = false;
  bool opened_from_keypad_ = false;
  std::string user_name_;     // UTF-8
  std::string login_user_;    // the user name as the login frame carries it (code page 936)
  std::string server_host_;   // host name or address of the last connect
  plat::Hwnd window_ = 0;
  std::optional<plat::net::Socket> socket_;
  bool connected_ = false;
  PtzReceiveRing ring_;
  uint16_t port_ = PtzPort;
  NameService* names_ = &system_names();
  // The look-ups whose answers are awaited (0: none).
  uint32_t local_lookup_ = 0, connect_lookup_ = 0, peer_lookup_ = 0;
  // Last member: its threads end before the rest goes.
  Lookups lookups_;
};

}  // namespace tiltpad
