#include "platform/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/error_codes.h"
#include "platform/files.h"
#include "platform/name_table.h"

extern char** environ;

namespace plat {

namespace {
constexpr size_t kLaunchSecretMax = 4096;
}  // namespace
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Command-line splitting

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Parses one argument starting at i (not at a blank); leaves i after it.
std::string parse_argument(std::string_view s, size_t& i) {
  std::string out;
  bool quoted = false;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < s.size() && s[i] == '\\') { ++n; ++i; }
      if (i < s.size() && s[i] == '"') {
        out.append(n / 2, '\\');
        if (n % 2 == 1) {
          out.push_back('"');
          ++i;
        }
        // An even count leaves the quote to be read as a delimiter below.
      } else {
        out.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
        out.push_back('"');  // "" inside quotes is a literal quote
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (!quoted && is_blank(c)) break;
    out.push_back(c);
    ++i;
  }
  return out;
}

std::vector<std::string> split_from(std::string_view s, size_t i, std::vector<std::string> out) {
  for (;;) {
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i >= s.size()) break;
    out.push_back(parse_argument(s, i));
  }
  return out;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i >= s.size()) return {};
  std::string program;
  if (s[i] == '"') {
    size_t end = s.find('"', i + 1);
    if (end == std::string_view::npos) end = s.size();
    program = std::string(s.substr(i + 1, end - i - 1));
    i = end < s.size() ? end + 1 : end;
    // Text glued to the closing quote starts the next argument, as on Windows.
  } else {
    size_t end = i;
    while (end < s.size() && !is_blank(s[end])) ++end;
    program = std::string(s.substr(i, end - i));
    i = end;
  }
  std::vector<std::string> out;
  out.push_back(std::move(program));
  return split_from(s, i, std::move(out));
}

std::vector<std::string> split_arguments(std::string_view args) { return split_from(args, 0, {}); }

// ---------------------------------------------------------------------------
// Program table

namespace {

// The programs that the system starts, by the names it starts them with.
constexpr detail::NameEntry kPrograms[] = {
    {"recstation", "recstation", "recstation"},
    {"reeldesk", "reeldesk", "reeldesk"},
    {"reelsolo", "reelsolo", "reeldesk"},
    {"housekeeping", "housekeeping", "housekeeping"},
    {"tiltpad", "tiltpad", "tiltpad"},
    {"tiltpadserver", "tiltpadserver", "outside"},
    {"snapshelf", "snapshelf", "snapshelf"},
    {"remoteview", "remoteview", "remoteview"},
    {"accessdesk", "accessdesk", "accessdesk"},
    {"bellwatch", "bellwatch", "bellwatch"},
    {"sirenline", "sirenline", "outside"},
    {"lensdesk", "lensdesk", "outside"},
    {"tapeplan", "tapeplan", "outside"},
    {"prefdesk", "prefdesk", "outside"},
    {"vqlcfg", "vqlcfg", "vqlcfg"},
    {"creatr32", "creatr32", "outside"},
    {"mplayer2", "mplayer2", "outside"},
    {"ghost", "ghost", "outside"},
    {"scandskw", "scandskw", "outside"},
    {"defrag", "defrag", "outside"},
};

detail::NameTable& programs() {
  static detail::NameTable t(".exe", "Programs", kPrograms, true);
  return t;
}

}  // namespace

void register_program(std::string_view name, std::string_view binary) { programs().set_for_test(name, binary); }

std::optional<std::string> resolve_program(std::string_view program) { return programs().resolve(program); }

// ---------------------------------------------------------------------------
// Children and their reaper

namespace {

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return int(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Waits for the children started here, and only for them: a pidfd per child
// (polled without waiting more than a quarter second, so that kernels without
// pidfds still reap), then waitpid of that one pid.
class Reaper {
 public:
  Reaper() {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~Reaper() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    wake();
    thread_.join();
    for (auto& [pid, c] : children_)
      if (c.pidfd >= 0) ::close(c.pidfd);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void add(int pid, bool group) {
    int fd = open_pidfd(pid);
    {
      std::lock_guard lk(mu_);
      children_[pid] = Child{fd, false, 0, group};
    }
    wake();
  }

  std::optional<int> wait(int pid, uint32_t timeout_ms) {
    std::unique_lock lk(mu_);
    auto done = [&] {
      auto it = children_.find(pid);
      return it == children_.end() || it->second.done;
    };
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), done);
    auto it = children_.find(pid);
    if (it == children_.end() || !it->second.done) return std::nullopt;
    return it->second.code;
  }

  bool running(int pid) {
    std::lock_guard lk(mu_);
    auto it = children_.find(pid);
    return it != children_.end() && !it->second.done;
  }

  // Signals a child that has not been reaped yet: the reaper reaps only
  // under this lock, so while it is held the number still names our child
  // (a zombie keeps it).
  bool signal(int pid, int sig) {
    std::lock_guard lk(mu_);
    auto it = children_.find(pid);
    if (it == children_.end() || it->second.done) return false;
    // Its group's number is its own and stays ours while it is not reaped.
    return ::kill(it->second.group ? -pid : pid, sig) == 0;
  }

  // Signals what is left of a child: its group, when it leads one, whether
  // or not it has been reaped; else the child while it is not reaped.
  bool signal_group(int pid, int sig) {
    std::lock_guard lk(mu_);
    auto it = children_.find(pid);
    if (it == children_.end()) return false;
    if (!it->second.group) return !it->second.done && ::kill(pid, sig) == 0;
    return ::kill(-pid, sig) == 0;
  }

 private:
  struct Child {
    int pidfd = -1;
    bool done = false;
    int code = 0;
    bool group = false;  // it leads a process group of its own
  };

  void wake() {
    if (wake_fd_ < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<int> pids;
      {
        std::lock_guard lk(mu_);
        if (stop_) return;
        if (wake_fd_ >= 0) fds.push_back({wake_fd_, POLLIN, 0});
        for (auto& [pid, c] : children_) {
          if (c.done) continue;
          pids.push_back(pid);
          if (c.pidfd >= 0) fds.push_back({c.pidfd, POLLIN, 0});
        }
      }
      ::poll(fds.data(), fds.size(), 250);
      if (wake_fd_ >= 0) {
        uint64_t v;
        [[maybe_unused]] auto r = ::read(wake_fd_, &v, sizeof v);
      }
      for (int pid : pids) {
        int status = 0;
        // Reaped under the lock that signal() holds: once the number is
        // free for reuse, the child is marked done and is signalled no more.
        std::lock_guard lk(mu_);
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0) continue;
        int code = -1;
        if (r == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        auto& c = children_[pid];
        c.done = true;
        c.code = code;
        if (c.pidfd >= 0) ::close(c.pidfd);
        c.pidfd = -1;
        finished_.push_back(pid);
        // Remember a bounded number of ended children for wait_for_exit.
        while (finished_.size() > 512) {
          children_.erase(finished_.front());
          finished_.pop_front();
        }
      }
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Child> children_;
  std::deque<int> finished_;
  bool stop_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
};

Reaper& reaper() {
  static Reaper r;
  return r;
}

std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return std::string_view(x).substr(0, x.find('=')) == name;
    });
    if (!replaced) env.emplace_back(kv);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

namespace {

// spawn_process, with why it failed: the errno value, 0 after a start.
std::optional<int> spawn(const std::vector<std::string>& argv_in, const SpawnOptions& o, int& error) {
  error = EINVAL;
  if (argv_in.empty() || argv_in[0].empty()) return std::nullopt;
  Reaper& r = reaper();  // running before the child exists
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> env = child_environment(o.extra_env);
  auto cargv = c_strings(argv);
  auto cenv = c_strings(env);

  // Standard input from a pipe that holds the given bytes and then ends. A
  // pipe takes 4,096 bytes at once without a reader, so they are written
  // before the child starts: a child that ends without reading them cannot
  // make the write fail (and raise SIGPIPE in this process).
  int in[2] = {-1, -1};
  if (o.stdin_bytes) {
    if (o.stdin_bytes->size() > kLaunchSecretMax) return std::nullopt;
    if (::pipe2(in, O_CLOEXEC) != 0) {
      error = errno;
      return std::nullopt;
    }
    const ssize_t w = o.stdin_bytes->empty() ? 0 : ::write(in[1], o.stdin_bytes->data(), o.stdin_bytes->size());
    error = errno;
    ::close(in[1]);
    in[1] = -1;
    if (w != ssize_t(o.stdin_bytes->size())) {
      ::close(in[0]);
      return std::nullopt;
    }
  }
  // The output files are logs the caller names itself: opened here, through
  // the file layer, as logs begun afresh (no link followed, no file with a
  // second name cut; a refusal is said once and the program is not started,
  // since what it says would go nowhere). One file named for both streams is
  // opened once, so that the two share one place in it.
  // A stream the caller throws away ("/dev/null") is no log: the child opens
  // the null device itself, which the layer would refuse as no regular file.
  const auto discarded = [](const std::string& p) { return p == "/dev/null"; };
  const bool out_null = discarded(o.stdout_path), err_null = discarded(o.stderr_path);
  const bool out_log = !o.stdout_path.empty() && !out_null;
  const bool err_log = !o.stderr_path.empty() && !err_null && o.stderr_path != o.stdout_path;
  std::optional<File> out_file, err_file;
  if (out_log) out_file = File::open_host(o.stdout_path, File::Mode::CreateLog, 0644);
  if (err_log) err_file = File::open_host(o.stderr_path, File::Mode::CreateLog, 0644);
  if ((out_log && !out_file) || (err_log && !err_file)) {
    if (in[0] >= 0) ::close(in[0]);
    error = EACCES;
    return std::nullopt;
  }
  const int out_fd = out_file ? out_file->native_handle() : -1;
  const int err_fd = err_file                                      ? err_file->native_handle()
                     : (o.stderr_path.empty() || err_null)         ? -1
                                                                   : out_fd;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (in[0] >= 0) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  if (out_null) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (err_null) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Only standard input, output and error pass to the child: no lock file,
  // socket or device of ours is inherited.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!o.host_cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.host_cwd.c_str());
  // The child starts with no blocked signal and default handlers.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.own_process_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc;
  if (argv[0].find('/') == std::string::npos)
    rc = ::posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  else
    rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (in[0] >= 0) ::close(in[0]);
  if (rc != 0 || pid <= 0) {
    error = rc != 0 ? rc : ECHILD;
    return std::nullopt;
  }
  r.add(pid, o.own_process_group);
  error = 0;
  return int(pid);
}

// The code WinExec gives for a start that failed with err.
uint32_t launch_error_code(int err) {
  switch (err) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case ETXTBSY: return kErrorAccessDenied;
    case ENOMEM: case EAGAIN: return kErrorNotEnoughMemory;
    case ENOEXEC: case ELIBBAD: return kErrorBadFormat;
    default: return kErrorGenFailure;
  }
}

}  // namespace

std::optional<int> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& o) {
  int error = 0;
  return spawn(argv, o, error);
}

namespace {

// The environment word that tells a started program its standard input
// holds a secret (the secret itself never goes into the environment).
constexpr const char* kSecretMarker = "VQL_LAUNCH_SECRET";

std::optional<int> launch(std::vector<std::string> argv, std::string_view dir,
                          const std::optional<std::string>& secret = std::nullopt, uint32_t* error = nullptr) {
  auto fail = [error](uint32_t code) -> std::optional<int> {
    if (error) *error = code;
    return std::nullopt;
  };
  if (argv.empty()) return fail(kErrorFileNotFound);
  auto binary = resolve_program(argv[0]);
  if (!binary) return fail(kErrorFileNotFound);
  SpawnOptions o;
  if (secret) {
    o.stdin_bytes = *secret;
    o.extra_env.push_back(std::string(kSecretMarker) + "=stdin");
  }
  // The started program's own folder is the one its command line named.
  const std::string& named = argv[0];
  if (auto slash = named.find_last_of('\\'); slash != std::string::npos && slash > 0)
    o.extra_env.push_back("VQL_PROGRAM_DIR=" + named.substr(0, slash));
  else if (!dir.empty())
    o.extra_env.push_back("VQL_PROGRAM_DIR=" + std::string(dir));
  if (!dir.empty()) {
    auto host = host_path(dir);
    if (!host) return fail(kErrorPathNotFound);
    std::error_code ec;
    if (!fs::is_directory(*host, ec)) return fail(kErrorPathNotFound);
    o.host_cwd = host->string();
  }
  argv[0] = *binary;
  int err = 0;
  const auto pid = spawn(argv, o, err);
  if (!pid) return fail(launch_error_code(err));
  if (error) *error = 0;
  return pid;
}

}  // namespace

std::optional<int> win_exec(std::string_view command_line) {
  return launch(split_command_line(command_line), "");
}

std::optional<int> shell_execute(std::string_view program, std::string_view params,
                                 std::string_view dir) {
  if (program.empty()) return std::nullopt;
  std::vector<std::string> argv{std::string(program)};
  for (auto& a : split_arguments(params)) argv.push_back(std::move(a));
  return launch(std::move(argv), dir);
}

std::optional<int> exec_program(std::string_view program, const std::vector<std::string>& args,
                                std::string_view dir, const std::optional<std::string>& secret, uint32_t* error) {
  if (program.empty()) {
    if (error) *error = kErrorFileNotFound;
    return std::nullopt;
  }
  std::vector<std::string> argv{std::string(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return launch(std::move(argv), dir, secret, error);
}

std::optional<std::string> take_launch_secret() {
  static std::mutex mu;
  std::lock_guard lk(mu);
  const char* m = std::getenv(kSecretMarker);
  if (!m || std::string_view(m) != "stdin") return std::nullopt;
  ::unsetenv(kSecretMarker);
  std::string out;
  char buf[512];
  while (out.size() <= kLaunchSecretMax) {
    const ssize_t k = ::read(0, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    out.append(buf, size_t(k));
  }
  if (out.size() > kLaunchSecretMax) return std::nullopt;
  return out;
}

std::optional<int> wait_for_exit(int pid, uint32_t timeout_ms) { return reaper().wait(pid, timeout_ms); }

bool child_running(int pid) { return reaper().running(pid); }

bool end_child(int pid) { return reaper().signal(pid, SIGTERM); }

bool kill_child(int pid) { return reaper().signal(pid, SIGKILL); }

bool group_running(int pid) { return reaper().signal_group(pid, 0); }

bool end_group(int pid) { return reaper().signal_group(pid, SIGTERM); }

bool kill_group(int pid) { return reaper().signal_group(pid, SIGKILL); }

void end_groups(const std::vector<int>& pids, uint32_t grace_ms) {
  for (int pid : pids) end_group(pid);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  auto left = [&] { return std::any_of(pids.begin(), pids.end(), [](int pid) { return group_running(pid); }); };
  while (left() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int pid : pids) kill_group(pid);
}

uint64_t raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(lim.rlim_cur);
}

}  // namespace plat
