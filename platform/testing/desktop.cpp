/*
 * Gives tests a private X display: Xvfb and openbox run as child processes, and programs are
 * driven on it with pointer, key and window manager requests. Desktop's constructor makes the
 * folder, starts the server, connects and starts the window manager, in that order; the window
 * methods then share that one Xlib connection. Since the server, the window manager and the
 * programs work at their own pace, methods send a request and then poll for its effect until a
 * deadline. DesktopProgram runs a child and gathers its output on a thread; DesktopTest, close_by
 * and the geometry checks combine the two.
 */
#include "platform/testing/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "platform/testing/process.h"
#include "platform/testing/slowdown.h"
#include "platform/testing/temp_root.h"

// Xlib last: its macros (None, Status, Bool...) would clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace vqltest {

namespace {

using Clock = std::chrono::steady_clock;
// The pause between two looks in the polling loops. A wait can outlast its deadline by about this
// much plus the time one look takes.
constexpr auto kPollStep = std::chrono::milliseconds(20);

// Gives the untyped connection pointer its Xlib type back; a null passes through unchanged.
Display* D(void* p) { return static_cast<Display*>(p); }

// A window may vanish between two requests (a dialog closing while it is
// looked at): the failed request is harmless, and Xlib's default handler
// would end the test program.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// A file that cannot be opened gives "", so a missing log only leaves the problem text shorter.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts argv (a path, or a name searched on PATH) with `env`; standard
// output and error go to `out_fd` (or /dev/null when -1), standard input
// is /dev/null. `keep_fd` is passed on as descriptor `keep_as`. In a new
// process group when `own_group`. -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int out_fd, bool own_group, int keep_fd = -1, int keep_as = -1) {
  // The child runs these actions in the order they are added. A descriptor made by dup2 does not
  // carry close-on-exec, so pipes and logs opened with O_CLOEXEC reach the child only under the
  // numbers chosen here.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, keep_as);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals would be inherited from the test program. Starting with an empty
  // mask and default handling makes sure the SIGTERM of stop_child is not held back from the
  // start.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  // Group 0 means a new group numbered like the child's own pid, which is why -pid can address the
  // whole group later. Without POSIX_SPAWN_SETPGROUP in the flags the value has no effect.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The arrays only borrow the strings of argv and env, which outlive the call, and end with a
  // null as exec expects. argv must not be empty, since args[0] names the program.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself instead of setting errno. A pid returned from
  // here belongs to the caller, who has to reap it.
  return rc == 0 ? pid : -1;
}

// The test's environment with `over` ("NAME=value") added or replacing, and
// the names in `drop` removed.
std::vector<std::string> make_env(const std::vector<std::string>& over,
                                  const std::vector<std::string>& drop = {}) {
  // The map holds the last value given for a name, `order` the place where the name first came.
  // With A=1, B=2 in the environment and A=3 in `over`, the result is A=3, B=2. `drop` is applied
  // at the end, so it wins over `over` as well.
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  auto put = [&](const std::string& e) {
    const auto eq = e.find('=');
    if (eq == std::string::npos) return;
    const std::string name = e.substr(0, eq);
    if (!vars.count(name)) order.push_back(name);
    vars[name] = e;
  };
  for (char** e = environ; e && *e; ++e) put(*e);
  for (const auto& e : over) put(e);
  std::vector<std::string> out;
  for (const auto& n : order) {
    if (std::find(drop.begin(), drop.end(), n) != drop.end()) continue;
    out.push_back(vars[n]);
  }
  return out;
}

// Ends a child of ours: SIGTERM, then SIGKILL when it has not gone within a
// few seconds; reaps it.
void stop_child(pid_t pid, bool group) {
  // To kill(), 0 means the caller's own group and -1 every process it may signal, so a pid that
  // stands for "not started" has to stop here.
  if (pid <= 0) return;
  ::kill(group ? -pid : pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5) * kSlowdown;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for: it has been reaped already, and its
    // number must not be signalled again.
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(kPollStep);
  }
  ::kill(group ? -pid : pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait may block; it is repeated only when a signal interrupts
  // it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads a property of 32-bit items. A window that is gone, a missing property and one of another
// type or format all give an empty list, so callers test for empty only. The length limit counts
// 32-bit units: a list is cut after 4096 entries.
std::vector<unsigned long> long_property(Display* d, Window w, Atom prop, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (format == 32) {
      const auto* v = reinterpret_cast<const unsigned long*>(data);  // Xlib hands longs
      out.assign(v, v + n);
    }
    // The buffer is ours once the call has succeeded, whatever its format, so it is freed outside
    // the format test.
    XFree(data);
  }
  return out;
}

// Like long_property, for properties of bytes. The text is taken by its length, not up to the
// first NUL, because wm_class has to see the NUL between its two parts.
std::string string_property(Display* d, Window w, Atom prop, Atom type) {
  std::string out;
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 65536, False, type, &actual, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<const char*>(data), n);
    XFree(data);
  }
  return out;
}

// Decodes UTF-8 into code points (a bad byte stands for itself).
std::vector<uint32_t> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length. For the bytes C3 A9, C3 >> 5 is 6, so the length
    // is 2; C3 & 1f is 3, and 3 << 6 joined with the low six bits of A9 (29 hex) gives E9, the
    // letter é. A sequence cut off by the end of the text falls back to single bytes.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The attributes' own x and y are relative to the parent, which is the frame for a managed window.
// The window's origin is therefore translated to the root, so the result is in screen coordinates.
// A window that is gone gives an empty rectangle.
QRect window_rect(Display* d, Window root, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return {};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
  return QRect(x, y, a.width, a.height);
}

}  // namespace

// Widened to 64 bits before the multiplication. The slowdown factor stretches the waits built on
// this: 120 seconds become 120000 ms times the factor.
std::chrono::milliseconds desktop_deadline(int seconds) {
  return std::chrono::milliseconds(int64_t(seconds) * 1000 * kSlowdown);
}

std::string program_path(const std::string& rel) { return (binary_dir() / rel).string(); }

// ---------------------------------------------------------------------------
// Desktop

Desktop::Desktop(int width, int height) : width_(width), height_(height) {
  // mkdtemp writes the chosen name into this array, so it must be writable and not a literal. The
  // folder it makes is open to its owner only.
  char tmpl[] = "/tmp/vqldesk-XXXXXX";
  if (const char* d = ::mkdtemp(tmpl)) dir_ = d;
  if (dir_.empty()) {
    problem_ = "no private folder for the desktop";
    return;
  }
  std::error_code ec;
  std::filesystem::create_directory(runtime_dir(), ec);
  // Programs get this folder as XDG_RUNTIME_DIR, which has to be accessible to its owner alone;
  // some libraries refuse one that is not.
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all, ec);
  std::filesystem::create_directory(geometry_dir(), ec);
  // The window manager needs the display the server step has opened, so the order is fixed. A step
  // that fails has put its reason in problem_, and ok_ is not set.
  if (!start_server()) return;
  if (!start_window_manager()) return;
  ok_ = true;
}

// The connection is closed while the server still runs: Xlib ends the whole process when it finds
// its server gone. The folder goes last, since both children write their logs there. After a
// constructor that gave up halfway, stop_child passes over a pid that was not set.
Desktop::~Desktop() {
  if (dpy_) XCloseDisplay(D(dpy_));
  stop_child(wm_pid_, false);
  stop_child(server_pid_, false);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool Desktop::start_server() {
  if (!have_program("Xvfb")) {
    no_server_ = true;
    problem_ = "Xvfb is not installed (tools/install-deps installs it)";
    return false;
  }
  // The server picks a display number no other server holds (it takes the
  // display's lock file) and writes it to the descriptor when it accepts
  // connections: many test programs start servers at the same time.
  int fds[2];
  // Close-on-exec keeps both ends out of other children. A write end held by one of them would
  // hide the server's death from the read below.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    no_server_ = true;
    problem_ = "no pipe for Xvfb";
    return false;
  }
  const std::string log = dir_ + "/xvfb.log";
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string screen =
      std::to_string(width_) + "x" + std::to_string(height_) + "x24";
  constexpr int kDisplayFd = 9;
  // spawn hands the pipe's write end to the server as descriptor 9, the number named after
  // -displayfd. Our own copy is closed right after, so that read returns 0 if the server ends
  // without an answer. -noreset keeps the server from starting afresh when its last client
  // disconnects.
  server_pid_ = spawn({"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", screen,
                       "-nolisten", "tcp", "-noreset"},
                      make_env({}), log_fd, false, fds[1], kDisplayFd);
  ::close(fds[1]);
  if (log_fd >= 0) ::close(log_fd);
  if (server_pid_ <= 0) {
    ::close(fds[0]);
    no_server_ = true;
    problem_ = "Xvfb could not be started";
    return false;
  }
  std::string number;
  const auto deadline = Clock::now() + desktop_deadline(120);
  bool done = false;
  // The number may come in pieces, so digits are gathered until the newline: "10" and then "3\n"
  // make display :103. The short poll lets the deadline be looked at about ten times a second.
  while (!done && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the server ended without a display
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') done = true;
      else if (buf[i] >= '0' && buf[i] <= '9') number += buf[i];
    }
  }
  ::close(fds[0]);
  if (!done || number.empty()) {
    int status = 0;
    // This waitpid also reaps a server that has ended, so only one still running goes to
    // stop_child. The pid is then cleared, because the destructor must not signal a number the
    // system may have given away again.
    const bool ended = ::waitpid(server_pid_, &status, WNOHANG) == server_pid_;
    if (!ended) stop_child(server_pid_, false);
    server_pid_ = -1;
    // A server that gave up cannot run here; one that is merely slow is a
    // failure to look at, not a reason to skip.
    no_server_ = ended;
    problem_ = (ended ? "Xvfb did not start: " : "Xvfb gave no display in time: ") + read_file(log);
    return false;
  }
  display_ = ":" + number;
  // The handler holds for the whole process, not for one connection. It is set before the first
  // request that could fail.
  XSetErrorHandler(ignore_x_error);
  // Connecting uses up what is left of the same deadline.
  while (!dpy_ && Clock::now() < deadline) {
    dpy_ = XOpenDisplay(display_.c_str());
    if (!dpy_) std::this_thread::sleep_for(kPollStep);
  }
  if (!dpy_) {
    no_server_ = true;
    problem_ = "cannot connect to Xvfb on " + display_ + ": " + read_file(log);
    return false;
  }
  root_ = DefaultRootWindow(D(dpy_));
  return true;
}

bool Desktop::start_window_manager() {
  if (!have_program("openbox")) {
    problem_ = "openbox is not installed (tools/install-deps installs it)";
    return false;
  }
  // Our own configuration, so the frame and the bindings do not depend on
  // the machine's: the title bar's buttons are minimise, maximise, close
  // at the right; alt+F4 closes; a click on a window focuses and raises it.
  const std::string rc = dir_ + "/rc.xml";
  {
    // The inner block closes the stream at its end, so the whole file is written before openbox is
    // started to read it.
    std::ofstream out(rc);
    out << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout><keepBorder>yes</keepBorder>
    <animateIconify>no</animateIconify></theme>
  <desktops><number>1</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <dragThreshold>3</dragThreshold><doubleClickTime>500</doubleClickTime>
    <context name="Frame">
      <mousebind button="A-Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="A-Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
      <mousebind button="Left" action="DoubleClick"><action name="ToggleMaximize"/></mousebind>
    </context>
    <context name="Titlebar Top Right Bottom Left TLCorner TRCorner BRCorner BLCorner">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/><action name="Unshade"/></mousebind>
    </context>
    <context name="Top"><mousebind button="Left" action="Drag"><action name="Resize"><edge>top</edge></action></mousebind></context>
    <context name="Left"><mousebind button="Left" action="Drag"><action name="Resize"><edge>left</edge></action></mousebind></context>
    <context name="Right"><mousebind button="Left" action="Drag"><action name="Resize"><edge>right</edge></action></mousebind></context>
    <context name="Bottom"><mousebind button="Left" action="Drag"><action name="Resize"><edge>bottom</edge></action></mousebind></context>
    <context name="BRCorner"><mousebind button="Left" action="Drag"><action name="Resize"/></mousebind></context>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Middle" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Right" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
    <context name="Maximize">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Click"><action name="ToggleMaximize"/></mousebind>
    </context>
    <context name="Iconify">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Click"><action name="Iconify"/></mousebind>
    </context>
  </mouse>
  <menu><file>)" << dir_ << R"(/menu.xml</file></menu>
</openbox_config>
)";
  }
  {
    std::ofstream out(dir_ + "/menu.xml");
    out << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_menu xmlns="http://openbox.org/3.4/menu"><menu id="root-menu" label="Openbox"/></openbox_menu>
)";
  }
  const std::string log = dir_ + "/openbox.log";
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Configuration and cache folders lie in the private folder, and the dropped variables would
  // point openbox at the session the tests were started from. --sm-disable keeps it from joining a
  // session manager.
  wm_pid_ = spawn({"openbox", "--config-file", rc, "--sm-disable"},
                  make_env({"DISPLAY=" + display_, "XDG_CONFIG_HOME=" + dir_ + "/config",
                            "XDG_CACHE_HOME=" + dir_ + "/cache"},
                           {"XAUTHORITY", "WAYLAND_DISPLAY", "DESKTOP_AUTOSTART_ID"}),
                  log_fd, false);
  if (log_fd >= 0) ::close(log_fd);
  if (wm_pid_ <= 0) {
    problem_ = "openbox could not be started";
    return false;
  }
  // It manages windows once it names itself on the root window (the check
  // window points at itself) and holds the screen's manager selection.
  Display* d = D(dpy_);
  const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
  const Atom wm_s0 = atom("WM_S0");
  const auto deadline = Clock::now() + desktop_deadline(120);
  while (Clock::now() < deadline) {
    const auto w = long_property(d, root_, check, XA_WINDOW);
    if (!w.empty() && w[0] != 0) {
      const auto self = long_property(d, w[0], check, XA_WINDOW);
      // The marks may appear at different moments of the start, so one alone could be seen too
      // early. The list of supported features is asked for as well, because later methods depend
      // on the properties the window manager keeps.
      if (!self.empty() && self[0] == w[0] && XGetSelectionOwner(d, wm_s0) != 0 &&
          !long_property(d, root_, atom("_NET_SUPPORTED"), XA_ATOM).empty())
        return true;
    }
    int status = 0;
    // Noticing an early end here saves waiting out the deadline. The child is reaped by this call,
    // so its pid is cleared and the destructor does not signal it.
    if (::waitpid(wm_pid_, &status, WNOHANG) == wm_pid_) {
      wm_pid_ = -1;
      problem_ = "openbox ended: " + read_file(log);
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  problem_ = "openbox did not take the screen: " + read_file(log);
  return false;
}

// False means the atom is made if the name is new to the server, so a lookup works before the
// window manager or a program has used the name.
unsigned long Desktop::atom(const char* name) const { return XInternAtom(D(dpy_), name, False); }

// Sends what Xlib has buffered and waits until the server has processed it. That says nothing
// about the window manager or a program having reacted, which is what ping,
// window_manager_caught_up and the polling are for. False keeps the queued events.
void Desktop::sync() const { XSync(D(dpy_), False); }

// The window manager's own list, oldest mapped window first. Windows it does not manage, such as
// popup menus, are not in it. Empty without a connection.
std::vector<XWindow> Desktop::windows() const {
  if (!dpy_) return {};
  return long_property(D(dpy_), root_, atom("_NET_CLIENT_LIST"), XA_WINDOW);
}

// The UTF-8 name comes first; the older WM_NAME is the fallback, in whatever encoding the program
// gave it. A window without a title, or one already gone, gives "".
std::string Desktop::title(XWindow w) const {
  Display* d = D(dpy_);
  std::string t = string_property(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
  if (!t.empty()) return t;
  return string_property(d, w, XA_WM_NAME, AnyPropertyType);
}

// The property holds instance and class, each ended by a NUL: "app\0App\0" gives {"app", "App"}.
// Without a NUL the whole text counts as the instance.
std::pair<std::string, std::string> Desktop::wm_class(XWindow w) const {
  const std::string v = string_property(D(dpy_), w, XA_WM_CLASS, XA_STRING);
  const auto nul = v.find('\0');
  if (nul == std::string::npos) return {v, ""};
  std::string cls = v.substr(nul + 1);
  if (!cls.empty() && cls.back() == '\0') cls.pop_back();
  return {v.substr(0, nul), cls};
}

// What the program itself says on its window; 0 when it says nothing. A window made by a child of
// the program carries the child's number.
pid_t Desktop::pid(XWindow w) const {
  const auto v = long_property(D(dpy_), w, atom("_NET_WM_PID"), XA_CARDINAL);
  return v.empty() ? 0 : pid_t(v[0]);
}

XWindow Desktop::transient_for(XWindow w) const {
  Window owner = 0;
  if (XGetTransientForHint(D(dpy_), w, &owner)) return owner;
  return 0;
}

XWindow Desktop::visible_owner(XWindow w) const {
  const XWindow owner = transient_for(w);
  if (!owner) return 0;
  const auto managed = windows();
  if (std::find(managed.begin(), managed.end(), owner) != managed.end()) return owner;
  // Transient for a window the window manager does not manage: the
  // program's client leader (Qt's owner of a dialog without a parent, which
  // the window manager takes as "the whole program"). A user sees it belong
  // to the program's window below it.
  Display* d = D(dpy_);
  const Atom leader_atom = atom("WM_CLIENT_LEADER");
  const auto leader = long_property(d, w, leader_atom, XA_WINDOW);
  // With a leader, windows of the same leader are looked for; without one, those whose leader is
  // the hinted owner.
  const XWindow group = leader.empty() ? owner : leader[0];
  const auto stack = stacking();
  const auto me = std::find(stack.begin(), stack.end(), w);
  if (me == stack.end()) return 0;
  // The reverse iterator made from `me` starts at the window just below it and goes down. With the
  // stack A, B, w, C from the bottom, B is tried first, then A, and C not at all.
  for (auto it = std::make_reverse_iterator(me); it != stack.rend(); ++it) {
    const auto theirs = long_property(d, *it, leader_atom, XA_WINDOW);
    if (theirs.empty() || theirs[0] != group) continue;
    // One of the program's other dialogs that is not this one's own.
    XWindow x = *it;
    bool mine = false;
    // Follows the owners up from the candidate. If the chain meets w, the candidate is a dialog of
    // w and cannot be its owner. The limit of 16 ends the walk when windows name one another in a
    // circle.
    for (int depth = 0; x && depth < 16; ++depth, x = transient_for(x)) mine = mine || x == w;
    if (mine || !state(*it).viewable) continue;
    return *it;
  }
  return 0;
}

// Managed windows from the bottom to the top. visible_owner, topmost_viewable and geometry_fits
// depend on this direction.
std::vector<XWindow> Desktop::stacking() const {
  if (!dpy_) return {};
  return long_property(D(dpy_), root_, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
}

namespace {

// Tabs and line ends separate fields and controls in the probe's file, so inside a text they come
// escaped. Backslash and t become a tab, two backslashes become one, and a single backslash at the
// very end is kept.
std::string unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Empty fields are kept, since the fields are known by their position: "a", two tabs and "b" give
// three parts, the middle one empty. An empty line gives one empty part.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

}  // namespace

std::vector<Control> Desktop::controls(XWindow w, std::chrono::milliseconds timeout) const {
  if (!dpy_) return {};
  // The program's probe answers the request in the order of its X events,
  // after what was sent to it before.
  static std::atomic<long> serial{1};
  // The number goes out with the request and must come back in the file's first line. A file left
  // by an earlier request for the same window therefore does not pass for the answer.
  const long mine = serial++;
  const std::string path = geometry_dir() + "/" + std::to_string(w) + ".txt";
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_VQL_DESCRIBE_CONTROLS");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = mine;
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is the program and not the window manager.
  XSendEvent(D(dpy_), w, False, NoEventMask, &ev);
  sync();
  std::vector<Control> out;
  wait_until(
      [&] {
        std::ifstream in(path);
        std::string line;
        // A file that is not there yet or carries another number means looking again later. `out`
        // is filled only in the round that returns true, so repeated looks cannot add a control
        // twice. When the time runs out the list is empty, which geometry_fits reports.
        if (!std::getline(in, line)) return false;
        const auto head = split(line, ' ');
        if (head.size() < 2 || head[0] != "serial" || head[1] != std::to_string(mine)) return false;
        while (std::getline(in, line)) {
          const auto f = split(line, '\t');
          // The fields are id, parent id, class, name, internal flag, x, y, width, height and
          // text. Shorter lines are passed over. The numeric fields must hold numbers, as
          // std::stoi throws otherwise.
          if (f.size() < 10) continue;
          Control c;
          c.id = std::stoi(f[0]);
          c.parent = std::stoi(f[1]);
          c.cls = f[2];
          c.name = unescaped(f[3]);
          c.internal = f[4] == "1";
          c.rect = QRect(std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7]), std::stoi(f[8]));
          c.text = unescaped(f[9]);
          out.push_back(std::move(c));
        }
        return true;
      },
      timeout);
  return out;
}

// The given criteria must all hold, and an empty one (or pid 0) is not tested. `title` is looked
// for as a part of the title, the expression is searched for rather than matched whole, and the
// class may equal either half of WM_CLASS. The order is that of windows().
std::vector<XWindow> Desktop::find_windows(const WindowQuery& q) const {
  std::vector<XWindow> out;
  std::optional<std::regex> re;
  if (!q.title_regex.empty()) re.emplace(q.title_regex);
  for (XWindow w : windows()) {
    if (q.pid && pid(w) != q.pid) continue;
    if (!q.wm_class.empty()) {
      const auto [inst, cls] = wm_class(w);
      if (inst != q.wm_class && cls != q.wm_class) continue;
    }
    if (!q.title.empty() || re) {
      const std::string t = title(w);
      if (!q.title.empty() && t.find(q.title) == std::string::npos) continue;
      if (re && !std::regex_search(t, *re)) continue;
    }
    out.push_back(w);
  }
  return out;
}

// Looks before testing the time, so a timeout of 0 means exactly one look; DesktopProgram::window
// uses it that way. With several matches the one mapped first is returned.
XWindow Desktop::find_window(const WindowQuery& q, std::chrono::milliseconds timeout) const {
  if (!dpy_) return 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto found = find_windows(q);
    if (!found.empty()) return found.front();
    if (Clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(kPollStep);
  }
}

WindowState Desktop::state(XWindow w) const {
  WindowState s;
  if (!dpy_) return s;
  Display* d = D(dpy_);
  XWindowAttributes a;
  // For a window that is gone the state goes back as constructed; `exists` is set only past this
  // point.
  if (!XGetWindowAttributes(d, w, &a)) return s;
  s.exists = true;
  s.viewable = a.map_state == IsViewable;
  s.client = window_rect(d, root_, w);
  s.frame = s.client;
  const auto ext = long_property(d, w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
  // The property gives left, right, top, bottom, while adjusted() takes left, top, right, bottom,
  // hence the crossed indices. A client at 100,100 of 400x300 with extents 1, 1, 22, 5 has its
  // frame at 99,78 with 402x327. Without the property the frame equals the client.
  if (ext.size() == 4)
    s.frame = s.client.adjusted(-int(ext[0]), -int(ext[2]), int(ext[1]), int(ext[3]));
  const auto st = long_property(d, w, atom("_NET_WM_STATE"), XA_ATOM);
  auto has = [&](const char* n) { return std::find(st.begin(), st.end(), atom(n)) != st.end(); };
  // Maximised in one direction only does not count.
  s.maximized = has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
  s.fullscreen = has("_NET_WM_STATE_FULLSCREEN");
  s.minimized = has("_NET_WM_STATE_HIDDEN");
  return s;
}

// The predicate also gets the state of a window that has gone, so it has to look at `exists` where
// that matters. It is asked at least once, even with a timeout of 0.
bool Desktop::wait_state(XWindow w, const std::function<bool(const WindowState&)>& pred,
                         std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred(state(w))) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

// A framing window manager puts the client inside windows of its own. Climbing stops at the child
// of the root, which is the outermost frame. An unframed window, or one that vanishes on the way,
// gives w itself, and callers compare with w to see that.
XWindow Desktop::frame_of(XWindow w) const {
  Display* d = D(dpy_);
  Window frame = w;
  for (;;) {
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, frame, &r, &parent, &kids, &n)) return w;
    if (kids) XFree(kids);
    if (parent == root_ || parent == 0) return frame;
    frame = parent;
  }
}

bool Desktop::wait_closed(XWindow w, std::chrono::milliseconds timeout) const {
  // Closed as the window manager sees it: destroyed, or withdrawn (hidden by
  // its program), so no longer among the windows it manages, and its frame
  // gone from the screen, so what lay below it takes the pointer again. A
  // minimised window stays among them.
  if (!dpy_) return false;
  // The frame is looked up before the waiting: once w is destroyed, no path leads from it to its
  // frame. If w has gone already, frame_of gives w back and the frame test drops out.
  const XWindow frame = frame_of(w);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto all = windows();
    const WindowState s = state(w);
    XWindowAttributes fa;
    const bool frame_shown = frame != w && XGetWindowAttributes(D(dpy_), frame, &fa) &&
                             fa.map_state == IsViewable;
    if ((!s.exists || !s.viewable) && !frame_shown &&
        std::find(all.begin(), all.end(), w) == all.end())
      return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool Desktop::wait_viewable(XWindow w, std::chrono::milliseconds timeout) const {
  return wait_state(w, [](const WindowState& s) { return s.viewable; }, timeout);
}

// The window manager's view of which window is active. keyboard_focus asks the server instead, and
// for a moment the two can differ.
XWindow Desktop::active_window() const {
  if (!dpy_) return 0;
  const auto v = long_property(D(dpy_), root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  return v.empty() ? 0 : v[0];
}

bool Desktop::activate(XWindow w, std::chrono::milliseconds timeout) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // as a pager asks: the window manager does not refuse it
  ev.xclient.data.l[1] = CurrentTime;
  // Sent to the root window with the substructure masks, which is where a window manager listens.
  // Sent to w with an empty mask, it would reach the program instead.
  XSendEvent(d, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  sync();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (active_window() == w) {
      // and the keyboard's focus is in it (keys go where the server's focus is)
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(d, &focus, &revert);
      // The focus may be on a window inside w, so its ancestors are climbed until w turns up. No
      // focus ends the loop at once, and a value that is no real window ends it at the failed
      // query; both lead to another look.
      for (Window f = focus; f && f != root_;) {
        if (f == w) return true;
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, f, &r, &parent, &kids, &n)) break;
        if (kids) XFree(kids);
        f = parent;
      }
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

// An answer shows that the program has worked through the events that came before the ping, so
// other methods use it to wait for a program. A window that does not list the protocol gives false
// at once, without waiting.
bool Desktop::ping(XWindow w, std::chrono::milliseconds timeout) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  static std::atomic<long> stamp{1000};
  // A fresh number for each ping, so a late answer to one that was given up is not taken for this
  // one.
  const long mine = ++stamp;
  const Atom protocols = atom("WM_PROTOCOLS");
  const Atom ping_atom = atom("_NET_WM_PING");
  const auto spoken = long_property(d, w, protocols, XA_ATOM);
  if (std::find(spoken.begin(), spoken.end(), ping_atom) == spoken.end()) return false;
  // The answer goes to the root window (to its substructure listeners).
  XSelectInput(d, root_, StructureNotifyMask | SubstructureNotifyMask);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(ping_atom);
  ev.xclient.data.l[1] = mine;
  ev.xclient.data.l[2] = long(w);
  XSendEvent(d, w, False, NoEventMask, &ev);
  sync();
  bool answered = false;
  const auto deadline = Clock::now() + timeout;
  while (!answered && Clock::now() < deadline) {
    // Empties the queue, and events that are not the answer are thrown away. A method that needs
    // an event has to take it before the next ping.
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ClientMessage && e.xclient.message_type == protocols &&
          Atom(e.xclient.data.l[0]) == ping_atom && e.xclient.data.l[1] == mine)
        answered = true;
    }
    if (!answered) {
      // A window that has gone will not answer, so the rest of the timeout is saved.
      if (!state(w).exists) break;
      std::this_thread::sleep_for(kPollStep / 2);
    }
  }
  // Root events are no longer wanted. The sync brings in those already on their way and the loop
  // below removes them; they would otherwise pile up in the queue between pings.
  XSelectInput(d, root_, NoEventMask);
  sync();
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  return answered;
}

// --- Pointer and keys ------------------------------------------------------

void Desktop::move_pointer(int x, int y) const {
  if (!dpy_) return;
  // XTest input enters the server like that of a real device, so it passes through the window
  // manager's grabs and bindings, which an event sent with XSendEvent would not. Screen -1 is the
  // one the pointer is on.
  XTestFakeMotionEvent(D(dpy_), -1, x, y, CurrentTime);
  sync();
}

// Press and release are separate so that a drag can hold the button. A press needs its release, or
// the button stays down for whatever comes next. 1 is the left button, 2 the middle, 3 the right.
void Desktop::press_button(int button, bool down) const {
  if (!dpy_) return;
  XTestFakeButtonEvent(D(dpy_), unsigned(button), down ? True : False, CurrentTime);
  sync();
}

void Desktop::window_manager_caught_up() const {
  if (!dpy_) return;
  Display* d = D(dpy_);
  // The window manager answers a frame-extents request for a window it does
  // not manage by setting the property on it; it handles its events in
  // order, so the answer means it has handled (and let through) the click.
  if (!asker_) {
    // Made at the first call and kept for later ones, which is why the const is cast away. It is
    // one pixel, outside the screen and not mapped, so it shows nothing and takes no clicks; it
    // only receives the property change.
    XSetWindowAttributes a{};
    a.event_mask = PropertyChangeMask;
    const_cast<Desktop*>(this)->asker_ =
        XCreateWindow(d, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &a);
  }
  const Atom extents = atom("_NET_FRAME_EXTENTS");
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = asker_;
  ev.xclient.message_type = atom("_NET_REQUEST_FRAME_EXTENTS");
  ev.xclient.format = 32;
  XSendEvent(d, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  sync();
  const auto deadline = Clock::now() + desktop_deadline();
  while (Clock::now() < deadline) {
    XEvent e;
    // Takes only property events of the asking window and leaves others in the queue. A change of
    // another property is passed over. When the deadline comes first, the method returns without
    // saying so.
    if (XCheckTypedWindowEvent(d, asker_, PropertyNotify, &e)) {
      if (e.xproperty.atom == extents) return;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Takes screen coordinates; click() takes those inside a window. The step aside goes to the left,
// except at x = 0, where it goes to 1 to stay on the screen.
void Desktop::click_at(int x, int y, int button) const {
  // A hand moves onto what it clicks: a program sees the pointer arrive
  // even when it rests there already (after a dialog closed under it).
  move_pointer(x > 0 ? x - 1 : x + 1, y);
  move_pointer(x, y);
  press_button(button, true);
  press_button(button, false);
  // A request sent straight after the click could otherwise reach the window manager before it has
  // dealt with the focus and raise of this one.
  window_manager_caught_up();
}

bool Desktop::drag(QPoint from, QPoint to, const std::function<bool()>& arrived,
                   std::chrono::milliseconds timeout) const {
  move_pointer(from.x(), from.y());
  press_button(1, true);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    // Ten equal steps, the last exactly on `to`: from 0,0 to 100,50 the third is 30,15. Motion in
    // several steps lets the receiver see a drag begin and go on, where one jump might show only
    // its end.
    const QPoint p = from + (to - from) * i / kSteps;
    move_pointer(p.x(), p.y());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto deadline = Clock::now() + timeout;
  bool done = arrived();
  while (!done && Clock::now() < deadline) {
    // small moves about the end point, so the drag sees the pointer there
    move_pointer(to.x() + 1, to.y());
    move_pointer(to.x(), to.y());
    std::this_thread::sleep_for(kPollStep);
    done = arrived();
  }
  // Released whether or not the target was reached, so a failed drag does not leave the button
  // down.
  press_button(1, false);
  return done;
}

// The second press does not go through click_at: its step aside would put motion between the two
// clicks, and a program may then count them as two single ones.
void Desktop::double_click_at(int x, int y, int button) const {
  click_at(x, y, button);
  press_button(button, true);
  press_button(button, false);
  window_manager_caught_up();
}

// x and y count from the client area's corner, without the frame. The position is read after the
// ping, so a move or resize the program was still working on is included. The ping's result is not
// used: a program that cannot answer is clicked all the same.
void Desktop::click(XWindow w, int x, int y, int button) const {
  ping(w);  // the program has caught up with what came before
  const QRect r = state(w).client;
  click_at(r.x() + x, r.y() + y, button);
}

namespace {

struct KeyChoice {
  // 0 means no key gives the symbol and no spare code is left; key() and type() then return false.
  KeyCode code = 0;
  bool shift = false;
  KeySym remapped = 0;  // a keysym put on a spare key code (it stays there)
};

// The key (and whether it needs shift) that gives `sym`; a symbol no key
// carries is put on a key code that has none, and left there: a program
// reads the new key map when it hears of the change, and must find the
// symbol still there when it does.
KeyChoice key_for(Display* d, KeySym sym) {
  KeyChoice k;
  k.code = XKeysymToKeycode(d, sym);
  if (k.code) {
    // Level 0 is the key alone, level 1 the key with shift. On a US layout 'a' is found on level
    // 0, while 'A' sits on level 1 of the same key and so needs shift.
    if (XkbKeycodeToKeysym(d, k.code, 0, 0) != sym && XkbKeycodeToKeysym(d, k.code, 0, 1) == sym)
      k.shift = true;
    return k;
  }
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
  if (!map) return k;
  // The map is one row of `per` symbols for each code, beginning at `min`: with min 8 and per 7,
  // code 10 starts at index 14. A code is spare only if its whole row is empty. The search runs
  // from the highest code down.
  for (int c = max; c >= min; --c) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(c - min) * per + i] == NoSymbol;
    if (empty) {
      k.code = KeyCode(c);
      break;
    }
  }
  XFree(map);
  if (!k.code) return k;
  // The symbol goes on both levels, so it comes out the same whether or not shift is held. The
  // sync makes the server take the new map before the key is pressed.
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(d, k.code, 2, both, 1);
  XSync(d, False);
  k.remapped = sym;
  return k;
}

// Tries the aliases first, without regard to case, then a single character, then X's own name for
// a key. The name keeps its case after the alias step, because X's names depend on it and so does
// a single letter.
KeySym named_key(std::string name) {
  static const std::map<std::string, std::string> alias = {
      {"esc", "Escape"},     {"escape", "Escape"}, {"enter", "Return"}, {"return", "Return"},
      {"tab", "Tab"},        {"space", "space"},   {"del", "Delete"},   {"delete", "Delete"},
      {"backspace", "BackSpace"}, {"up", "Up"},    {"down", "Down"},    {"left", "Left"},
      {"right", "Right"},    {"home", "Home"},     {"end", "End"},      {"pgup", "Prior"},
      {"pageup", "Prior"},   {"pgdn", "Next"},     {"pagedown", "Next"}, {"insert", "Insert"}};
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (auto it = alias.find(lower); it != alias.end()) name = it->second;
  // Keysyms up to FF equal the Latin-1 code, so "a" is 61 hex. Higher code points get 1000000 hex
  // added: the euro sign, U+20AC, becomes 10020AC.
  if (const auto cps = code_points(name); cps.size() == 1)
    return cps[0] < 0x100 ? KeySym(cps[0]) : KeySym(0x1000000 | cps[0]);
  KeySym s = XStringToKeysym(name.c_str());
  // Lets function keys be written small: "f5" is no name X knows, "F5" is. A lone "f" has been
  // taken as a character before this.
  if (s == NoSymbol && !lower.empty() && lower[0] == 'f') s = XStringToKeysym(("F" + name.substr(1)).c_str());
  return s;
}

}  // namespace

bool Desktop::key(const std::string& combo) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  // "ctrl++" ends with the plus key itself
  std::vector<std::string> parts;
  std::string rest = combo;
  for (;;) {
    // The search starts at the second character, so a plus at the front counts as a key. "ctrl++"
    // gives "ctrl" and the rest "+", in which no further separator is found. "ctrl+" leaves
    // nothing after the separator and is refused.
    const size_t plus = rest.find('+', 1);
    if (plus == std::string::npos) {
      parts.push_back(rest);
      break;
    }
    parts.push_back(rest.substr(0, plus));
    rest = rest.substr(plus + 1);
    if (rest.empty()) return false;
  }
  if (parts.empty() || parts.back().empty()) return false;
  std::vector<KeyCode> mods;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = parts[i];
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    KeySym s = m == "ctrl" || m == "control" ? XK_Control_L
               : m == "alt"                  ? XK_Alt_L
               : m == "shift"                ? XK_Shift_L
               : m == "super" || m == "win"  ? XK_Super_L
                                             : NoSymbol;
    // The whole combination is worked out before the first key goes down, so a refused one leaves
    // no modifier held.
    if (s == NoSymbol) return false;
    mods.push_back(XKeysymToKeycode(d, s));
  }
  const KeySym sym = named_key(parts.back());
  if (sym == NoSymbol) return false;
  const KeyChoice k = key_for(d, sym);
  if (!k.code) return false;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  // A combination that names shift holds it already. Pressing it again here would also release it
  // early, before the other modifiers.
  const bool need_shift =
      k.shift && std::find(mods.begin(), mods.end(), shift) == mods.end();
  for (KeyCode m : mods) XTestFakeKeyEvent(d, m, True, CurrentTime);
  if (need_shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, k.code, True, CurrentTime);
  XTestFakeKeyEvent(d, k.code, False, CurrentTime);
  if (need_shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  // Let go in the reverse order of pressing. A modifier left down would change the keys and clicks
  // that follow.
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  XSync(d, False);
  return true;
}

// Keys go to the focused window, so w is made active first. True means the keys were sent, not
// that the program has acted on them.
bool Desktop::key(XWindow w, const std::string& combo) const {
  if (!activate(w)) return false;
  return key(combo);
}

// Types into whatever has the focus, so the caller activates the window first. A line end becomes
// Return and a tab the Tab key. When a character has no key the method stops with false, and the
// text before it has been typed.
bool Desktop::type(const std::string& text) const {
  if (!dpy_) return false;
  Display* d = D(dpy_);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (uint32_t cp : code_points(text)) {
    const KeySym sym = cp == '\n' ? XK_Return : cp == '\t' ? XK_Tab
                       : cp < 0x100 ? KeySym(cp) : KeySym(0x1000000 | cp);
    const KeyChoice k = key_for(d, sym);
    if (!k.code) return false;
    if (k.shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, k.code, True, CurrentTime);
    XTestFakeKeyEvent(d, k.code, False, CurrentTime);
    if (k.shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    // The server has taken this key before the next character is looked up, which may change the
    // key map.
    XSync(d, False);
  }
  return true;
}

// --- The frame -------------------------------------------------------------

FrameButtons Desktop::frame_buttons(XWindow w) const {
  FrameButtons fb;
  if (!dpy_) return fb;
  Display* d = D(dpy_);
  const Window frame = frame_of(w);
  // frame_of gives the window itself back when nothing surrounds it.
  if (frame == w) return fb;  // not framed
  const WindowState s = state(w);
  const int title_top = s.frame.top();
  const int title_bottom = s.client.top();  // the title bar lies above the client
  // A frame without a title bar, as in a fullscreen window, has no buttons to look for.
  if (title_bottom <= title_top) return fb;
  // Every shown drawing window of the frame within the title bar: the label
  // is the wide one, the buttons the squares to its right.
  std::vector<QRect> parts;
  // A walk down the tree with a list instead of recursion; the order does not matter, as the parts
  // are sorted by position later.
  std::vector<Window> todo{frame};
  while (!todo.empty()) {
    Window cur = todo.back();
    todo.pop_back();
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, cur, &r, &parent, &kids, &n)) continue;
    bool leaf = true;
    for (unsigned i = 0; i < n; ++i) {
      // The client lies inside the frame too, but its windows are the program's and not parts of
      // the title bar.
      if (kids[i] == w) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
      todo.push_back(kids[i]);
      // An input-only child draws nothing, so it does not stop its parent from counting as a part.
      if (a.c_class == InputOutput) leaf = false;
    }
    if (kids) XFree(kids);
    // the parts are the drawn windows with none drawn inside them
    XWindowAttributes a;
    if (cur == frame || !leaf || !XGetWindowAttributes(d, cur, &a) || a.c_class != InputOutput) continue;
    const QRect rr = window_rect(d, root_, cur);
    // Keeps parts inside the title bar and taller than half of it. In a bar of 22 pixels a part of
    // 16 passes (32 > 22), while a strip of 4 along the edge does not (8).
    if (rr.top() >= title_top && rr.bottom() < title_bottom && rr.height() * 2 > title_bottom - title_top)
      parts.push_back(rr);
  }
  const auto label = std::max_element(parts.begin(), parts.end(), [](const QRect& a, const QRect& b) {
    return a.width() < b.width();
  });
  if (label == parts.end()) return fb;
  const QRect lab = *label;
  std::vector<QRect> right;
  // Nearly square, with 2 pixels allowed for rounding. The window icon stands to the left of the
  // label and so falls out here.
  for (const QRect& p : parts)
    if (p.left() > lab.right() && std::abs(p.width() - p.height()) <= 2) right.push_back(p);
  std::sort(right.begin(), right.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
  // The title layout puts minimise, maximise and close at the right end, in
  // that order. Openbox shows all three for most windows (even where the
  // program asks for fewer: it keeps the buttons of a window that only asks
  // for a close button); where it shows fewer, the actions it allows say
  // which.
  const auto allowed = long_property(d, w, atom("_NET_WM_ALLOWED_ACTIONS"), XA_ATOM);
  auto may = [&](const char* n) { return std::find(allowed.begin(), allowed.end(), atom(n)) != allowed.end(); };
  std::vector<QRect*> expected;
  if (right.size() >= 3) {
    // If there are more squares than three, the three furthest right are the buttons.
    right.erase(right.begin(), right.end() - 3);
    expected = {&fb.minimize, &fb.maximize, &fb.close};
  } else {
    if (may("_NET_WM_ACTION_MINIMIZE")) expected.push_back(&fb.minimize);
    if (may("_NET_WM_ACTION_MAXIMIZE_HORZ") || may("_NET_WM_ACTION_MAXIMIZE_VERT"))
      expected.push_back(&fb.maximize);
    if (may("_NET_WM_ACTION_CLOSE")) expected.push_back(&fb.close);
    // When the count on the screen differs from what is allowed, there is no telling which square
    // is which. Reporting no button is better than clicking a wrong one.
    if (expected.size() != right.size()) return fb;
  }
  // `expected` and `right` run from left to right and have the same length here, so the nth square
  // belongs to the nth button. If only closing is allowed and one square is seen, that square
  // becomes fb.close.
  for (size_t i = 0; i < right.size(); ++i) *expected[i] = right[i];
  return fb;
}

// `which` points to a member of FrameButtons, so one method serves the three buttons.
QRect Desktop::settled_frame_button(XWindow w, QRect FrameButtons::*which) const {
  // A window may still be placed or sized just after it shows (its program
  // centres it, the window manager places it): the button is taken once the
  // frame has kept its place for a few looks.
  // A framed window's buttons are taken once the window manager has drawn
  // them (a title bar shows every button of its layout).
  const auto deadline = Clock::now() + desktop_deadline();
  QRect last = state(w).frame;
  int same = 0;
  auto drawn = [&] {
    const WindowState s = state(w);
    // A client that starts at the frame's top has no title bar, so there is no button to wait for
    // and the loop can end once the place is steady.
    return s.client.top() <= s.frame.top() || !(frame_buttons(w).*which).isEmpty();
  };
  // The frame must be the same in three looks running after the first, about 60 ms; one change
  // sets the count back to 0.
  while ((same < 3 || !drawn()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollStep);
    const QRect now = state(w).frame;
    same = now == last ? same + 1 : 0;
    last = now;
  }
  // After the deadline this may still be an empty rectangle, which the click methods turn into
  // false.
  return frame_buttons(w).*which;
}

// What the program asks for on its window, which can differ from the buttons openbox draws.
AskedButtons Desktop::asked_buttons(XWindow w) const {
  const Atom motif = atom("_MOTIF_WM_HINTS");
  const auto h = long_property(D(dpy_), w, motif, motif);
  AskedButtons a;
  // kFunctions is a bit of the first word, which says that the second is filled in; kAll is a bit
  // of the second, so their equal values do not clash. A second word of 44 is 4 + 8 + 32: move,
  // minimise and close, but not maximise. Without the hint, or with kAll set, the result stays as
  // constructed.
  constexpr unsigned long kFunctions = 1, kAll = 1, kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32;
  if (h.size() < 2 || !(h[0] & kFunctions) || (h[1] & kAll)) return a;
  a.minimize = h[1] & kMinimize;
  a.maximize = h[1] & kMaximize;
  a.close = h[1] & kClose;
  a.move = h[1] & kMove;
  return a;
}

// True means the button was found and clicked, not that the window has closed: the program may ask
// first or refuse. wait_closed tells the outcome. The minimise and maximise methods work the same
// way.
bool Desktop::click_close_button(XWindow w) const {
  const QRect b = settled_frame_button(w, &FrameButtons::close);
  if (b.isEmpty()) return false;
  click_at(b.center().x(), b.center().y());
  return true;
}

bool Desktop::click_minimize_button(XWindow w) const {
  const QRect b = settled_frame_button(w, &FrameButtons::minimize);
  if (b.isEmpty()) return false;
  click_at(b.center().x(), b.center().y());
  return true;
}

bool Desktop::click_maximize_button(XWindow w) const {
  const QRect b = settled_frame_button(w, &FrameButtons::maximize);
  if (b.isEmpty()) return false;
  click_at(b.center().x(), b.center().y());
  return true;
}

// Asks the window manager to close the window, as a taskbar would, without using the pointer. The
// call does not wait for an effect.
void Desktop::request_close(XWindow w) const {
  if (!dpy_) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom("_NET_CLOSE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = 2;  // from a pager
  XSendEvent(D(dpy_), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  sync();
}

void Desktop::request_state(XWindow w, const std::string& name, bool on) const {
  if (!dpy_) return;
  Display* d = D(dpy_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.format = 32;
  // Minimising has a message of its own. Undoing it goes through the other branch, as taking away
  // the "hidden" state.
  if (name == "minimized" && on) {
    ev.xclient.message_type = atom("WM_CHANGE_STATE");
    ev.xclient.data.l[0] = IconicState;
  } else {
    ev.xclient.message_type = atom("_NET_WM_STATE");
    // 1 adds the state, 0 takes it away, so asking for a state that already holds changes nothing.
    ev.xclient.data.l[0] = on ? 1 : 0;
    if (name == "maximized") {
      // One message can carry two states, so both directions change together and no half-maximised
      // window lies between.
      ev.xclient.data.l[1] = long(atom("_NET_WM_STATE_MAXIMIZED_VERT"));
      ev.xclient.data.l[2] = long(atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    } else {
      // The other names become the atom's ending in capitals: "fullscreen" gives
      // _NET_WM_STATE_FULLSCREEN.
      std::string upper = name == "minimized" ? "hidden" : name;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      ev.xclient.data.l[1] = long(atom(("_NET_WM_STATE_" + upper).c_str()));
    }
    ev.xclient.data.l[3] = 2;
  }
  XSendEvent(d, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  sync();
}

// --- Seeing ----------------------------------------------------------------

QImage Desktop::grab() const { return grab(QRect(0, 0, width_, height_)); }

QImage Desktop::grab(const QRect& want) const {
  if (!dpy_) return {};
  // The server refuses an area that reaches off the screen, so it is clipped first. The picture
  // can be smaller than asked for: on a screen 800 wide, 40 pixels from x = 780 give 20.
  const QRect r = want.intersected(QRect(0, 0, width_, height_));
  if (r.isEmpty()) return {};
  Display* d = D(dpy_);
  // Read from the root window, so the picture shows what is on the screen there, including windows
  // lying over the one of interest.
  XImage* xi = XGetImage(d, root_, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap);
  if (!xi) return {};
  QImage img(r.width(), r.height(), QImage::Format_RGB32);
  // In this common layout a pixel already has QRgb's order and only the top byte has to be set.
  // Rows are found by bytes_per_line, since a row may be padded. Other layouts take the slow way,
  // pixel by pixel.
  const bool plain = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 &&
                     xi->blue_mask == 0xff && xi->byte_order == LSBFirst;
  for (int y = 0; y < r.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    if (plain) {
      const auto* src = reinterpret_cast<const uint32_t*>(xi->data + size_t(y) * xi->bytes_per_line);
      for (int x = 0; x < r.width(); ++x) line[x] = 0xff000000u | src[x];
    } else {
      for (int x = 0; x < r.width(); ++x) {
        const unsigned long p = XGetPixel(xi, x, y);
        // Moves the channel down to bit 0 and stretches it to 0..255. For the mask f800 the shift
        // is 11 and the top value 31, so 31 becomes 255 and 16 becomes 131. The test for an empty
        // mask comes first, because the loop would find no bit to stop at.
        auto chan = [&](unsigned long mask) {
          if (!mask) return 0;
          int shift = 0;
          while (!((mask >> shift) & 1)) ++shift;
          const unsigned long v = (p & mask) >> shift, top = mask >> shift;
          return int(v * 255 / top);
        };
        line[x] = qRgb(chan(xi->red_mask), chan(xi->green_mask), chan(xi->blue_mask));
      }
    }
  }
  XDestroyImage(xi);
  return img;
}

// Covers the frame or only the client area, as they lie on the screen now. A window that is gone
// gives a null picture.
QImage Desktop::grab(XWindow w, bool with_frame) const {
  const WindowState s = state(w);
  if (!s.exists) return {};
  return grab(with_frame ? s.frame : s.client);
}

// ---------------------------------------------------------------------------
// DesktopProgram

DesktopProgram::DesktopProgram(const Desktop& desk, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env)
    : desk_(desk) {
  if (argv.empty()) return;
  // The programs' geometry probe (platform/qt/geometry_probe.h) answers a
  // test's requests in this folder.
  std::vector<std::string> over = {"DISPLAY=" + desk.display(), "QT_QPA_PLATFORM=xcb",
                                   "VQL_GEOMETRY_DIR=" + desk.geometry_dir(),
                                   "VQL_SOUND=null", "VQL_SOUND_IN=null", "NO_AT_BRIDGE=1",
                                   "QT_ACCESSIBILITY=0", "XDG_RUNTIME_DIR=" + desk.runtime_dir(),
                                   // no session bus: a program does not wait for one or start one
                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + desk.runtime_dir() + "/no-bus"};
  // Sanitizer builds of the programs: the system libraries a program meets
  // only on a real display (the session bus, the font cache) keep memory
  // for the life of the process, which the leak checker would report at its
  // end. The program's own leaks are still reported.
  const std::string supp = desk.runtime_dir() + "/../lsan-desktop.supp";
  // One file for the programs of this desktop, written by the first that starts.
  if (!std::filesystem::exists(supp)) {
    std::ofstream out(supp);
    out << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
  }
  std::string lsan = "suppressions=" + supp + ":print_suppressions=0";
  // Options already set for the test run are kept, with these added behind them.
  if (const char* old = std::getenv("LSAN_OPTIONS"); old && *old) lsan = std::string(old) + ":" + lsan;
  over.push_back("LSAN_OPTIONS=" + lsan);
  // The caller's variables go last, and make_env keeps the last value of a name, so a test can
  // override the settings above.
  for (const auto& e : env) over.push_back(e);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // A process group of its own lets kill() reach the program's children too. The write end is
  // closed here right after, so that the reader can see the end of the output once no process
  // holds it.
  pid_ = spawn(argv, make_env(over, {"XAUTHORITY", "WAYLAND_DISPLAY"}), fds[1], true);
  ::close(fds[1]);
  if (pid_ <= 0) {
    ::close(fds[0]);
    pid_ = -1;
    out_ = "could not start " + argv[0];
    return;
  }
  out_fd_ = fds[0];
  // Read all the time, so a program that writes much never blocks on a full
  // pipe; the reader stops by its flag even while a grandchild keeps the
  // pipe open.
  reader_ = std::thread([this] {
    char buf[4096];
    while (!stop_.load()) {
      pollfd p{out_fd_, POLLIN, 0};
      // The time limit makes the loop look at the stop flag about twenty times a second, even when
      // nothing is written.
      const int r = ::poll(&p, 1, 50);
      if (r <= 0) continue;
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n > 0) {
        // Held only for the append, so output() can be read while the program still writes.
        std::lock_guard lk(mu_);
        out_.append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  });
}

// The descriptor is closed after the reader has been joined. Closed earlier, its number could be
// given to another file while the thread still reads from it.
DesktopProgram::~DesktopProgram() {
  if (pid_ > 0 && !exit_) kill();
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Returns a copy made under the lock: what has been read up to now, which may be less than the
// program has written.
std::string DesktopProgram::output() const {
  std::lock_guard lk(mu_);
  return out_;
}

// The one place that sets exit_, once, from the status that waitpid gives out a single time. Other
// methods test exit_ before they signal, as the number may belong to a stranger after reaping. If
// the child still runs, exit_ stays empty.
void DesktopProgram::reap(bool block) const {
  if (pid_ <= 0 || exit_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  // An end by a signal is told the shell's way, as 128 plus its number: SIGKILL, 9, gives 137.
  if (WIFEXITED(status)) exit_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) exit_ = 128 + WTERMSIG(status);
  else exit_ = -1;
}

bool DesktopProgram::running() {
  reap(false);
  return pid_ > 0 && !exit_;
}

// Empty when the program still runs at the deadline or was not started; it is not ended by this.
std::optional<int> DesktopProgram::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    reap(false);
    if (exit_ || pid_ <= 0) break;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  if (exit_) {
    // Give the reader a moment to take the last words from the pipe.
    const auto until = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < until) {
      pollfd p{out_fd_, POLLIN, 0};
      // A closed pipe counts as ready as well, so once the writers have gone this goes on for the
      // whole 100 ms. It ends early when the pipe is empty but still held open, for instance by a
      // grandchild.
      if (::poll(&p, 1, 0) <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return exit_;
}

// The negative pid signals the whole group, so the program's children end with it. The reaping may
// block, since SIGKILL cannot be refused.
void DesktopProgram::kill() {
  if (pid_ <= 0 || exit_) return;
  ::kill(-pid_, SIGKILL);
  reap(true);
}

XWindow DesktopProgram::window(WindowQuery q, std::chrono::milliseconds timeout) const {
  if (pid_ <= 0) return 0;
  // Replaces a pid given by the caller: only windows that name this very process count, not those
  // of its children.
  q.pid = pid_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const XWindow w = desk_.find_window(q, std::chrono::milliseconds(0))) return w;
    // Without this look a program that ended early would be waited for until the deadline.
    reap(false);
    if (exit_ || Clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace vqltest

namespace vqltest {

// Asks before looking at the time, so a condition that already holds succeeds even with a timeout
// of 0, and one that comes true during the last pause is still seen.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

const char* name(CloseWay way) { return way == CloseWay::Escape ? "Escape" : "CloseButton"; }

::testing::AssertionResult close_by(const Desktop& desk, XWindow w, CloseWay way) {
  // key() brings the window to the front first, as Escape goes to whatever has the focus.
  if (way == CloseWay::Escape) {
    if (!desk.key(w, "Escape")) return ::testing::AssertionFailure() << "Escape could not be pressed";
  } else {
    // Tells a program that hangs from one that ignores its close button; both would otherwise end
    // as "still open".
    if (!desk.ping(w)) return ::testing::AssertionFailure() << "the window's program does not answer";
    if (!desk.click_close_button(w)) return ::testing::AssertionFailure() << "the window has no close button";
  }
  if (!desk.wait_closed(w))
    return ::testing::AssertionFailure() << "\"" << desk.title(w) << "\" still open after " << name(way);
  return ::testing::AssertionSuccess();
}

DesktopProgram& DesktopTest::start_only(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The old program is killed and reaped before the new one starts. With the assignment alone, the
  // new one would be started first and the windows of both would be on the desktop together.
  // References to the old program end here.
  prog_.reset();
  prog_ = std::make_unique<DesktopProgram>(desk_, argv, env);
  return *prog_;
}

// Returns the main window once it is on the screen, or 0 with a failure recorded by shown().
XWindow DesktopTest::start(const std::vector<std::string>& argv, const WindowQuery& main,
                           const std::vector<std::string>& env) {
  start_only(argv, env);
  return shown(main);
}

XWindow DesktopTest::shown(const WindowQuery& q) const {
  // Failures are recorded without leaving the test, since a fatal assertion cannot be used in a
  // function that returns a value. Callers therefore have to test for 0.
  const XWindow w = prog_ ? prog_->window(q) : 0;
  if (w == 0) {
    // what the desktop shows then, for a failure that only a loaded machine meets
    std::string seen;
    for (XWindow o : desk_.windows()) seen += " \"" + desk_.title(o) + "\"";
    ADD_FAILURE() << "no window \"" << q.title << q.title_regex << q.wm_class << "\" came ("
                  << (prog_ && prog_->running() ? "the program runs" : "the program is not running")
                  << "; the desktop shows" << (seen.empty() ? " no window" : seen)
                  << "); the program said: " << (prog_ ? prog_->output() : "(not started)");
    return 0;
  }
  if (!desk_.wait_viewable(w)) {
    ADD_FAILURE() << "\"" << desk_.title(w) << "\" was not shown; the program said: " << prog_->output();
    return 0;
  }
  return w;
}

// For a dialog whose title is not known: takes a visible window of the program other than `main`.
// If there are several, the last in the list, so the newest, wins. Needs a started program.
XWindow DesktopTest::shown_besides(XWindow main) const {
  XWindow d = 0;
  wait_until([&] {
    for (XWindow c : desk_.find_windows({.pid = prog_->pid()}))
      if (c != main && desk_.state(c).viewable) d = c;
    return d != 0;
  });
  if (d == 0) ADD_FAILURE() << "no other window was shown; the program said: " << prog_->output();
  return d;
}

bool DesktopTest::open_menu(XWindow w, int x, int y, int button, std::chrono::milliseconds timeout) const {
  if (!desk_.ping(w)) return false;
  // A popup menu is not in the window manager's list, so it is recognised by its pixels. The patch
  // lies 4 pixels right of and below the click, where the menu opens: a click at 10,20 in a client
  // at 100,100 watches 40x30 at 114,124. It has to be taken before the click.
  const QRect under(desk_.state(w).client.topLeft() + QPoint(x + 4, y + 4), QSize(40, 30));
  const QImage bare = desk_.grab(under);
  desk_.click(w, x, y, button);
  if (!wait_until([&] { return desk_.grab(under) != bare; }, timeout)) return false;
  // The program answers the ping only after the events before it, so the
  // menu it opened has asked for the keyboard by then: keys sent after it
  // reach the menu, not the window under it.
  return desk_.ping(w);
}

::testing::AssertionResult DesktopTest::stays(XWindow w) const {
  // The ping comes first, so that the program has worked through what was sent to it before its
  // window is judged.
  if (!desk_.ping(w)) return ::testing::AssertionFailure() << "the program does not answer: " << prog_->output();
  if (!desk_.state(w).viewable) return ::testing::AssertionFailure() << "\"" << desk_.title(w) << "\" is gone";
  if (!prog_->running()) return ::testing::AssertionFailure() << "the program ended: " << prog_->output();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopTest::close_button_ends(XWindow w) {
  if (!desk_.ping(w)) return ::testing::AssertionFailure() << "the program does not answer: " << prog_->output();
  if (!desk_.click_close_button(w)) return ::testing::AssertionFailure() << "the window has no close button";
  const std::optional<int> code = prog_->wait_exit();
  // An empty code, for a program that still runs, differs from 0 as well, so one test covers both
  // failures.
  if (code != std::optional<int>(0))
    return ::testing::AssertionFailure() << "exit " << (code ? std::to_string(*code) : "none (still runs)") << ": "
                                         << prog_->output();
  if (!desk_.wait_closed(w)) return ::testing::AssertionFailure() << "the window is still on the screen";
  return ::testing::AssertionSuccess();
}

void DesktopTest::close_each_way(XWindow main, const DialogSteps& steps) {
  const WindowQuery& q = steps.dialog;
  // A query with nothing in it would match the main window too, so the dialog is then looked for
  // as any other window of the program.
  const bool any = q.wm_class.empty() && q.title.empty() && q.title_regex.empty() && q.pid == 0;
  for (CloseWay way : kCloseWays) {
    SCOPED_TRACE(name(way));
    steps.open(way);
    const XWindow d = any ? shown_besides(main) : shown(q);
    ASSERT_NE(d, 0u);
    // The same dialog is opened again for each way, so its geometry is checked in the first round
    // only. The check is not fatal: the closing is still tried.
    if (way == kCloseWays[0]) EXPECT_TRUE(geometry_fits(desk_, d, steps.geometry));
    if (steps.shown) ASSERT_NO_FATAL_FAILURE(steps.shown(d));
    // A dialog that is not to have a close button must not ask for one. alt+F4, bound in our
    // openbox configuration, then takes the button's place as the window manager's way to close.
    if (way == CloseWay::CloseButton && !steps.close_box) {
      EXPECT_FALSE(desk_.asked_buttons(d).close) << "\"" << desk_.title(d) << "\" asks for a close button";
      ASSERT_TRUE(desk_.key(d, "alt+F4"));
      ASSERT_TRUE(desk_.wait_closed(d)) << "\"" << desk_.title(d) << "\" still open after alt+F4; "
                                        << prog_->output();
    } else {
      ASSERT_TRUE(close_by(desk_, d, way)) << prog_->output();
    }
    // Closing a dialog must not take the main window or the program with it.
    ASSERT_TRUE(stays(main));
    if (steps.closed) ASSERT_NO_FATAL_FAILURE(steps.closed(way));
  }
}

// ---------------------------------------------------------------------------
// The geometry check

namespace {

std::string rect_text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The two names of a rule may match either way round, because the pairs come in the order the
// probe lists the controls.
bool overlap_allowed(const GeometryRules& rules, const Control& a, const Control& b) {
  for (const auto& o : rules.overlaps)
    if ((a.is(o.a) && b.is(o.b)) || (a.is(o.b) && b.is(o.a))) return true;
  return false;
}

}  // namespace

std::string Control::describe() const {
  std::string s = cls;
  if (!name.empty()) s += " '" + name + "'";
  if (!text.empty()) s += " \"" + text + "\"";
  return s + " at " + rect_text(rect);
}

// Matches the whole name, text or class, not a part of it. "*" stands for every control. The test
// for an empty name keeps a rule without one from matching the many controls that have no name or
// text.
bool Control::is(const std::string& what) const {
  return what == "*" || (!what.empty() && (what == name || what == text || what == cls));
}

::testing::AssertionResult geometry_fits(const Desktop& desk, XWindow w, const GeometryRules& rules) {
  // Faults are gathered and reported together, so one run shows everything that is wrong; only a
  // window that is not on the screen ends the check at once.
  std::vector<std::string> found;
  const WindowState s = desk.state(w);
  const std::string title = "\"" + desk.title(w) + "\"";
  if (!s.viewable) return ::testing::AssertionFailure() << title << " is not on the screen";
  const QRect screen(0, 0, desk.width(), desk.height());
  if (!screen.contains(s.frame))
    found.push_back("its frame " + rect_text(s.frame) + " reaches out of the " + std::to_string(desk.width()) + "x" +
                    std::to_string(desk.height()) + " screen");

  // Over its owner, and not under another window (of its program or any
  // other) but its own.
  const XWindow owner = rules.screen_centred ? 0 : rules.owner ? rules.owner : desk.visible_owner(w);
  if (rules.screen_centred && !s.frame.contains(screen.center()))
    found.push_back("it stands at " + rect_text(s.frame) + ", away from the screen's centre, where it is named to stand");
  // A window named as standing at the screen's centre has no owner here. Otherwise the owner given
  // in the rules comes before the one visible_owner finds.
  if (owner) {
    const WindowState o = desk.state(owner);
    // Near enough if the centre of either lies within the other, which allows a small dialog on a
    // large window as well as a large one over a small.
    if (o.viewable && !o.frame.contains(s.frame.center()) && !s.frame.contains(o.frame.center()))
      found.push_back("it stands at " + rect_text(s.frame) + ", away from its owner \"" + desk.title(owner) +
                      "\" at " + rect_text(o.frame));
  }
  const pid_t pid = desk.pid(w);
  const auto stack = desk.stacking();
  const auto me = std::find(stack.begin(), stack.end(), w);
  // Climbs the owners of the window above; if w is among them it is a dialog of w and may cover
  // it. The limit of 16 ends a circle.
  auto owned_by_me = [&](XWindow x) {
    for (int depth = 0; x && depth < 16; ++depth, x = desk.visible_owner(x))
      if (x == w) return true;
    return false;
  };
  // The list runs from the bottom to the top, so whatever follows `me` lies above it.
  if (me != stack.end())
    for (auto it = me + 1; it != stack.end(); ++it) {
      if (owned_by_me(*it)) continue;
      const WindowState a = desk.state(*it);
      if (a.viewable && a.frame.intersects(s.frame)) {
        const pid_t theirs = desk.pid(*it);
        found.push_back("\"" + desk.title(*it) + "\" at " + rect_text(a.frame) +
                        (theirs == pid ? std::string() : " (another program's, pid " + std::to_string(theirs) + ")") +
                        " covers part of it");
      }
    }

  // Its controls.
  const std::vector<Control> all = desk.controls(w);
  if (all.empty()) {
    found.push_back("its program's geometry probe did not describe its controls");
  } else {
    // The pointers lead into `all`, which must not change while the map is in use.
    std::map<int, const Control*> by_id;
    for (const Control& c : all) by_id[c.id] = &c;
    for (size_t i = 0; i < all.size(); ++i) {
      const Control& a = all[i];
      // Id 0 is the window itself, the container of the others. Internal and empty controls are
      // left out of the judgement.
      if (a.id == 0 || a.internal || a.rect.isEmpty()) continue;
      const auto parent = by_id.find(a.parent);
      // Reaching out of its container (a scroll area's content may be larger
      // than the area that shows it).
      if (parent != by_id.end() && parent->second->name != "qt_scrollarea_viewport" &&
          !parent->second->rect.contains(a.rect))
        found.push_back(a.describe() + " reaches out of " + (a.parent == 0 ? std::string("the window") : parent->second->describe()));
      // Starting behind i takes each pair once. Only controls with the same parent are compared,
      // since a child always lies over its container. Controls that merely touch have an empty
      // intersection: 10 wide at x = 0 and the next at x = 10 do not overlap.
      for (size_t j = i + 1; j < all.size(); ++j) {
        const Control& b = all[j];
        if (b.parent != a.parent || b.internal || b.rect.isEmpty()) continue;
        const QRect both = a.rect.intersected(b.rect);
        if (both.isEmpty() || overlap_allowed(rules, a, b)) continue;
        found.push_back(a.describe() + " and " + b.describe() + " lie over one another");
      }
    }
    // The overlaps named are as named.
    for (const auto& o : rules.overlaps) {
      bool a_shown = false, b_shown = false, touch = false;
      for (const Control& a : all) {
        if (a.id == 0 || a.internal || a.rect.isEmpty()) continue;
        a_shown = a_shown || a.is(o.a);
        b_shown = b_shown || a.is(o.b);
        // Goes over both orders of a pair, because here it matters which is `a`: in a Surrounds
        // rule `a` must contain `b`.
        for (const Control& b : all) {
          if (&a == &b || b.id == 0 || b.internal || b.parent != a.parent || b.rect.isEmpty()) continue;
          if (!a.is(o.a) || !b.is(o.b) || !a.rect.intersects(b.rect)) continue;
          touch = true;
          if (o.how == GeometryRules::Lay::Surrounds && !a.rect.contains(b.rect))
            found.push_back(a.describe() + " is named as surrounding " + b.describe() + " (" + o.why +
                            "), but does not surround it");
        }
      }
      // Only when both controls are there can a missing overlap be held against the rule. One with
      // "*" names no particular pair and is left out.
      if (a_shown && b_shown && !touch && o.a != "*" && o.b != "*")
        found.push_back("\"" + o.a + "\" and \"" + o.b + "\" are named as lying over one another (" + o.why +
                        "), but do not");
    }
  }
  if (found.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << title << " at " << rect_text(s.frame) << ":";
  for (const auto& f : found) failure << "\n  " << f;
  return failure;
}

// --- Which window is in front (stacking, focus) -------------------------------

XWindow Desktop::keyboard_focus() const {
  // Returns the managed window the server's focus is in, as opposed to the one the window manager
  // calls active. 0 when there is no focus, when it follows the pointer, or when it is outside the
  // managed windows.
  if (!dpy_) return 0;
  Display* d = D(dpy_);
  sync();
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const std::vector<XWindow> managed = windows();
  // The server's focus may be on a window inside a managed one: its
  // ancestors up to the root are looked at.
  for (Window f = focus; f && f != root_ && f != PointerRoot;) {
    if (std::find(managed.begin(), managed.end(), f) != managed.end()) return f;
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, f, &r, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    f = parent;
  }
  return 0;
}

// Goes from the top down and passes over windows that are not shown, such as minimised ones, which
// stay in the list.
XWindow Desktop::topmost_viewable() const {
  const std::vector<XWindow> stack = stacking();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (state(*it).viewable) return *it;
  return 0;
}

// --- A title bar's room -------------------------------------------------------

::testing::AssertionResult title_has_room(const Desktop& desk, XWindow w) {
  const std::string title = desk.title(w);
  const WindowState s = desk.state(w);
  const FrameButtons b = desk.frame_buttons(w);
  // The label's room ends at the leftmost button found, or at the frame's right edge when there is
  // none.
  int first = s.frame.right();
  for (const QRect& r : {b.minimize, b.maximize, b.close})
    if (!r.isEmpty()) first = std::min(first, r.left());
  const int bar = s.client.top() - s.frame.top();
  // The bar's height is taken off once more as a width, for the square icon on the left. With the
  // frame's left at 0, the first button at 234 and a bar of 22, the room is 212.
  const int room = first - s.frame.left() - bar;
  int need = 12;  // the label's margins
  for (size_t i = 0; i < title.size(); ++i) {
    const auto c = static_cast<unsigned char>(title[i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    // An estimate, not a measurement: 7 pixels for an ASCII character, 12 for others, counted once
    // at the lead byte. "Save as" needs 12 + 7 * 7 = 61.
    need += c < 0x80 ? 7 : 12;
  }
  if (room >= need) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << title << "\" needs " << need << " pixels on the title bar, the frame "
                                       << s.frame.width() << " wide leaves " << room;
}

}  // namespace vqltest
