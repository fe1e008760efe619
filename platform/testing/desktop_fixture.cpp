// The desktop's fixture: the X server and the window manager started on a
// private display, a program's real binary started on it with the test's
// private $VQL_ROOT and stopped again, and the steps a desktop test of a
// program takes (DesktopTest).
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
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/testing/process.h"
#include "platform/testing/slowdown.h"
#include "platform/testing/temp_root.h"

// Xlib last: its macros (None, Status, Bool...) would clash with Qt's names.
#include "platform/testing/desktop_x11.h"

extern char** environ;

namespace vqltest {

using namespace desktop_x11;

namespace {


// A window may vanish between two requests (a dialog closing while it is
// looked at): the failed request is harmless, and Xlib's default handler
// would end the test program.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// The test's environment with `over` ("NAME=value") added or replacing, and
// the names in `drop` removed.
std::vector<std::string> make_env(const std::vector<std::string>& over,
                                  const std::vector<std::string>& drop = {}) {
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
  if (pid <= 0) return;
  ::kill(group ? -pid : pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5) * kSlowdown;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(kPollStep);
  }
  ::kill(group ? -pid : pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::chrono::milliseconds desktop_deadline(int seconds) {
  return std::chrono::milliseconds(int64_t(seconds) * 1000 * kSlowdown);
}

std::string program_path(const std::string& rel) { return (binary_dir() / rel).string(); }

// ---------------------------------------------------------------------------
// Desktop

Desktop::Desktop(int width, int height, std::vector<std::string> wm_env)
    : width_(width), height_(height), wm_env_(std::move(wm_env)) {
  char tmpl[] = "/tmp/vqldesk-XXXXXX";
  if (const char* d = ::mkdtemp(tmpl)) dir_ = d;
  if (dir_.empty()) {
    problem_ = "no private folder for the desktop";
    return;
  }
  std::error_code ec;
  std::filesystem::create_directory(runtime_dir(), ec);
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all, ec);
  std::filesystem::create_directory(geometry_dir(), ec);
  if (!start_server()) return;
  if (!start_window_manager()) return;
  ok_ = true;
}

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
  XSetErrorHandler(ignore_x_error);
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
  // No key repeats by itself: a key's press and release are sent apart, with
  // the window manager caught up in between, which a busy machine can
  // stretch past the repeat delay; a repeated Return would act twice.
  XAutoRepeatOff(D(dpy_));
  XSync(D(dpy_), False);
  return true;
}

bool Desktop::start_window_manager() {
  if (!have_program("openbox")) {
    problem_ = "openbox is not installed (tools/install-deps installs it)";
    return false;
  }
  // Our own configuration, so the frame and the bindings do not depend on
  // the machine's: the title bar's buttons are minimise, maximise, close
  // at the right; alt+F4 closes, alt+Tab and alt+shift+Tab switch windows;
  // a click on a window focuses and raises it; as openbox's own defaults,
  // a wheel notch up on a title bar shades and lowers the window (down
  // unshades it) and a middle click on its frame lowers it.
  const std::string rc = dir_ + "/rc.xml";
  {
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
    <keybind key="A-Tab"><action name="NextWindow"><dialog>no</dialog><bar>no</bar></action></keybind>
    <keybind key="A-S-Tab"><action name="PreviousWindow"><dialog>no</dialog><bar>no</bar></action></keybind>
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
      <mousebind button="Up" action="Click"><action name="if"><shaded>no</shaded><then>
        <action name="Shade"/><action name="FocusToBottom"/><action name="Unfocus"/><action name="Lower"/>
      </then></action></mousebind>
      <mousebind button="Down" action="Click"><action name="if"><shaded>yes</shaded><then>
        <action name="Unshade"/><action name="Raise"/>
      </then></action></mousebind>
    </context>
    <context name="Titlebar Top Right Bottom Left TLCorner TRCorner BRCorner BLCorner">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/><action name="Unshade"/></mousebind>
      <mousebind button="Middle" action="Press"><action name="Lower"/><action name="FocusToBottom"/><action name="Unfocus"/></mousebind>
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
  // openbox runs its start-up command after it has taken over the windows
  // already on the screen, just before its event loop: the file that command
  // makes says the loop is about to run. What it sets on the root window
  // (_NET_SUPPORTING_WM_CHECK, WM_S0, _NET_SUPPORTED) comes at the start of
  // its start-up, before its configuration and theme are loaded; a window
  // mapped in that gap can be read during the take-over and never managed.
  const std::string ready = dir_ + "/wm-ready";
  std::vector<std::string> wm_env = {"DISPLAY=" + display_, "XDG_CONFIG_HOME=" + dir_ + "/config",
                                     "XDG_CACHE_HOME=" + dir_ + "/cache"};
  wm_env.insert(wm_env.end(), wm_env_.begin(), wm_env_.end());
  wm_pid_ = spawn({"openbox", "--config-file", rc, "--sm-disable", "--startup", "touch '" + ready + "'"},
                  make_env(wm_env, {"XAUTHORITY", "WAYLAND_DISPLAY", "DESKTOP_AUTOSTART_ID"}), log_fd, false);
  if (log_fd >= 0) ::close(log_fd);
  if (wm_pid_ <= 0) {
    problem_ = "openbox could not be started";
    return false;
  }
  const auto deadline = Clock::now() + desktop_deadline(120);
  auto ended = [&] {
    int status = 0;
    if (::waitpid(wm_pid_, &status, WNOHANG) != wm_pid_) return false;
    wm_pid_ = -1;
    problem_ = "openbox ended: " + read_file(log);
    return true;
  };
  while (!std::filesystem::exists(ready)) {
    if (ended()) return false;
    if (Clock::now() >= deadline) {
      problem_ = "openbox did not reach its event loop (its start-up command did not run): " + read_file(log);
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // Then a round trip through that loop: it answers a frame-extents request
  // for a window of ours only from there.
  if (!window_manager_answers(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
    if (!ended()) problem_ = "openbox does not answer from its event loop: " + read_file(log);
    return false;
  }
  return true;
}

unsigned long Desktop::atom(const char* name) const { return XInternAtom(D(dpy_), name, False); }

void Desktop::sync() const { XSync(D(dpy_), False); }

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
  if (!std::filesystem::exists(supp)) {
    std::ofstream out(supp);
    out << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
  }
  std::string lsan = "suppressions=" + supp + ":print_suppressions=0";
  if (const char* old = std::getenv("LSAN_OPTIONS"); old && *old) lsan = std::string(old) + ":" + lsan;
  over.push_back("LSAN_OPTIONS=" + lsan);
  for (const auto& e : env) over.push_back(e);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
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
      const int r = ::poll(&p, 1, 50);
      if (r <= 0) continue;
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard lk(mu_);
        out_.append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  });
}

DesktopProgram::~DesktopProgram() {
  if (pid_ > 0 && !exit_) kill();
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::string DesktopProgram::output() const {
  std::lock_guard lk(mu_);
  return out_;
}

void DesktopProgram::reap(bool block) const {
  if (pid_ <= 0 || exit_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  if (WIFEXITED(status)) exit_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) exit_ = 128 + WTERMSIG(status);
  else exit_ = -1;
}

bool DesktopProgram::running() {
  reap(false);
  return pid_ > 0 && !exit_;
}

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
      if (::poll(&p, 1, 0) <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return exit_;
}

void DesktopProgram::kill() {
  if (pid_ <= 0 || exit_) return;
  ::kill(-pid_, SIGKILL);
  reap(true);
}

XWindow DesktopProgram::window(WindowQuery q, std::chrono::milliseconds timeout) const {
  if (pid_ <= 0) return 0;
  q.pid = pid_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const XWindow w = desk_.find_window(q, std::chrono::milliseconds(0))) return w;
    reap(false);
    if (exit_ || Clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(kPollStep);
  }
}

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
  if (way == CloseWay::Escape) {
    // Pressed on the window as it is: a dialog has the keyboard once shown.
    if (!desk.has_keyboard(w)) return ::testing::AssertionFailure() << "\"" << desk.title(w) << "\" has not the keyboard";
    if (!desk.key("Escape")) return ::testing::AssertionFailure() << "Escape could not be pressed";
  } else {
    if (!desk.ping(w)) return ::testing::AssertionFailure() << "the window's program does not answer";
    if (!desk.click_close_button(w)) return ::testing::AssertionFailure() << "the window has no close button";
  }
  if (!desk.wait_closed(w))
    return ::testing::AssertionFailure() << "\"" << desk.title(w) << "\" still open after " << name(way);
  return ::testing::AssertionSuccess();
}

DesktopProgram& DesktopTest::start_only(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  prog_.reset();
  prog_ = std::make_unique<DesktopProgram>(desk_, argv, env);
  return *prog_;
}

XWindow DesktopTest::start(const std::vector<std::string>& argv, const WindowQuery& main,
                           const std::vector<std::string>& env) {
  start_only(argv, env);
  return shown(main);
}

XWindow DesktopTest::shown(const WindowQuery& q) const {
  const XWindow w = prog_ ? prog_->window(q) : 0;
  if (w == 0) {
    // what the desktop shows then, for a failure that only a loaded machine meets
    std::string seen;
    for (XWindow o : desk_.windows()) seen += " \"" + desk_.title(o) + "\"";
    // A window of the program the window manager has not taken points at
    // the window manager, not at the program.
    std::string missed;
    if (prog_ && prog_->running()) {
      WindowQuery mine = q;
      mine.pid = prog_->pid();
      for (XWindow o : desk_.unmanaged_windows(mine))
        missed += "; the program's window \"" + desk_.title(o) + "\" exists but is neither mapped nor managed"
                  " (the window manager has not taken it)";
    }
    ADD_FAILURE() << "no window \"" << q.title << q.title_regex << q.wm_class << "\" came ("
                  << (prog_ && prog_->running() ? "the program runs" : "the program is not running")
                  << "; the desktop shows" << (seen.empty() ? " no window" : seen) << missed
                  << "); the program said: " << (prog_ ? prog_->output() : "(not started)");
    return 0;
  }
  if (!desk_.wait_viewable(w)) {
    ADD_FAILURE() << "\"" << desk_.title(w) << "\" was not shown; the program said: " << prog_->output();
    return 0;
  }
  return w;
}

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
  const QRect under(desk_.state(w).client.topLeft() + QPoint(x + 4, y + 4), QSize(40, 30));
  const QImage bare = desk_.grab(under);
  desk_.click(w, x, y, button);
  if (!wait_until([&] { return desk_.grab(under) != bare; }, timeout)) return false;
  // The program answers the ping only after the events before it, so the
  // menu it opened has asked for the keyboard by then: keys sent after it
  // reach the menu, not the window under it.
  return desk_.ping(w);
}

Control DesktopTest::control_named(XWindow w, const std::string& name) const {
  Control found;
  for (const Control& c : desk_.controls(w))
    if (c.name == name) found = c;
  return found;
}

QPoint DesktopTest::control_centre(XWindow w, const std::string& name) const {
  const Control c = control_named(w, name);
  return c.name.empty() ? QPoint() : c.rect.center();
}

void DesktopTest::pick_in_box(XWindow w, const std::string& name, int down) {
  const QPoint at = control_centre(w, name);
  ASSERT_FALSE(at.isNull()) << name;
  ASSERT_TRUE(open_menu(w, at.x(), at.y())) << name;
  for (int i = 0; i < down; ++i) ASSERT_TRUE(desk_.key("Down"));
  ASSERT_TRUE(desk_.key("Return"));
  ASSERT_TRUE(desk_.ping(w));
}

::testing::AssertionResult DesktopTest::stays(XWindow w) const {
  if (!desk_.ping(w)) return ::testing::AssertionFailure() << "the program does not answer: " << prog_->output();
  if (!desk_.state(w).viewable) return ::testing::AssertionFailure() << "\"" << desk_.title(w) << "\" is gone";
  if (!prog_->running()) return ::testing::AssertionFailure() << "the program ended: " << prog_->output();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopTest::close_button_ends(XWindow w) {
  if (!desk_.ping(w)) return ::testing::AssertionFailure() << "the program does not answer: " << prog_->output();
  if (!desk_.click_close_button(w)) return ::testing::AssertionFailure() << "the window has no close button";
  const std::optional<int> code = prog_->wait_exit();
  if (code != std::optional<int>(0))
    return ::testing::AssertionFailure() << "exit " << (code ? std::to_string(*code) : "none (still runs)") << ": "
                                         << prog_->output();
  if (!desk_.wait_closed(w)) return ::testing::AssertionFailure() << "the window is still on the screen";
  return ::testing::AssertionSuccess();
}

void DesktopTest::close_each_way(XWindow main, const DialogSteps& steps) {
  const WindowQuery& q = steps.dialog;
  const bool any = q.wm_class.empty() && q.title.empty() && q.title_regex.empty() && q.pid == 0;
  for (CloseWay way : kCloseWays) {
    SCOPED_TRACE(name(way));
    steps.open(way);
    const XWindow d = any ? shown_besides(main) : shown(q);
    ASSERT_NE(d, 0u);
    if (way == kCloseWays[0]) EXPECT_TRUE(geometry_fits(desk_, d, steps.geometry));
    if (steps.shown) ASSERT_NO_FATAL_FAILURE(steps.shown(d));
    if (way == CloseWay::CloseButton && !steps.close_box) {
      EXPECT_FALSE(desk_.asked_buttons(d).close) << "\"" << desk_.title(d) << "\" asks for a close button";
      ASSERT_TRUE(desk_.has_keyboard(d)) << "\"" << desk_.title(d) << "\" has not the keyboard";
      ASSERT_TRUE(desk_.key("alt+F4"));
      ASSERT_TRUE(desk_.wait_closed(d)) << "\"" << desk_.title(d) << "\" still open after alt+F4; "
                                        << prog_->output();
    } else {
      ASSERT_TRUE(close_by(desk_, d, way)) << prog_->output();
    }
    ASSERT_TRUE(stays(main));
    if (steps.closed) ASSERT_NO_FATAL_FAILURE(steps.closed(way));
  }
}
}  // namespace vqltest
