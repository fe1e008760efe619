// Window messages between processes.
//
// Everything lives in a private runtime folder (mode 0700, owned by the user):
// $VQL_RUNTIME_DIR when set, else "vql" in $XDG_RUNTIME_DIR, else
// "run-<uid>" in $VQL_ROOT.
// - "handles": the handle counter. A process takes a block of handles at a
//   time under flock, so handles are never given out twice while the folder
//   lives.
// - "<stem>.sock": each process's listening socket (Unix, seqpacket), where
//   <stem> is "p<pid>-<random>" and names one run of one process.
// - "<stem>.win": the windows the process owns, one per line (handle, class,
//   title), rewritten atomically whenever they change.
// find_window reads the .win files; a peer whose socket refuses connections is
// dead, and its files are removed by whoever notices. Each process runs one
// bus thread: it accepts connections from processes of the same user only
// (SO_PEERCRED), puts messages that arrive into the owning thread's queue, and
// reads the replies to this process's own cross-process sends.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sstream>
#include <map>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/messages_internal.h"

namespace plat::msgdetail {
namespace {

// ---- runtime folder ----------------------------------------------------------

// Makes path a folder only this user can enter. An existing entry is taken
// only when it is a real folder (not a link to one) owned by this user; its
// mode is then narrowed to 0700. Says on stderr which folder was refused and
// why: every program of the user needs this folder to start.
bool make_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "platform: cannot create the runtime folder %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  std::string why;
  if (fd < 0) {
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      why = "is a symbolic link";
    } else if (errno == ENOTDIR) {
      why = "is not a folder";
    } else {
      why = std::string("cannot be opened (") + std::strerror(errno) + ")";
    }
  } else if (::fstat(fd, &st) != 0) {
    why = std::string("cannot be examined (") + std::strerror(errno) + ")";
  } else if (st.st_uid != ::geteuid()) {
    why = "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
          std::to_string(::geteuid()) + ")";
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    why = std::string("is open to other users and cannot be closed to them (") +
          std::strerror(errno) + ")";
  }
  if (fd >= 0) ::close(fd);
  if (!why.empty()) {
    std::fprintf(stderr,
                 "platform: refusing the runtime folder %s: it %s; remove it, or name another "
                 "folder in XDG_RUNTIME_DIR or VQL_RUNTIME_DIR\n",
                 path.c_str(), why.c_str());
    return false;
  }
  return true;
}

// True when dir is a folder of this user that nobody else may write into:
// what $XDG_RUNTIME_DIR must be before our folder goes inside it (an
// inherited one of another user, after su or sudo -E, is passed over).
bool own_closed_dir(const char* dir) {
  struct stat st {};
  return dir && dir[0] == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// A Unix socket address for the entry name in the runtime folder dir. A path
// beyond the address's 108 bytes (a deep $VQL_ROOT) goes through the folder's
// open descriptor instead: "/proc/self/fd/<dir_fd>/<name>" names the same
// entry and is short.
bool socket_address(const std::string& dir, int dir_fd, const std::string& name, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  if (path.size() >= sizeof addr.sun_path) {
    if (dir_fd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
    if (path.size() >= sizeof addr.sun_path) return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

Frame frame_of(FrameKind kind, const Msg& m) {
  Frame f;
  f.kind = kind;
  f.hwnd = m.hwnd;
  f.message = m.message;
  f.wparam = m.wparam;
  f.lparam = m.lparam;
  return f;
}

// ---- the window directory ----------------------------------------------------

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::optional<std::vector<WindowInfo>> read_windows(const std::string& path) {
  auto bytes = host::read_regular(path.c_str());
  if (!bytes) return std::nullopt;
  std::istringstream f(std::move(*bytes));
  std::string line;
  if (!std::getline(f, line) || line.rfind("vqlwin 1", 0) != 0) return std::nullopt;
  std::vector<WindowInfo> out;
  while (std::getline(f, line)) {
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    char* end = nullptr;
    const unsigned long h = std::strtoul(line.c_str(), &end, 10);
    if (end != line.c_str() + t1 || h == 0 || h > 0xFFFFFFFFul) continue;
    out.push_back(WindowInfo{static_cast<Hwnd>(h), unescape(std::string_view(line).substr(t1 + 1, t2 - t1 - 1)),
                             unescape(std::string_view(line).substr(t2 + 1))});
  }
  return out;
}

// The stems of the other processes that have published windows, sorted.
std::vector<std::string> peer_stems(const std::string& dir, const std::string& own) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".win") {
      std::string stem(name.substr(0, name.size() - 4));
      if (stem != own) out.push_back(std::move(stem));
    }
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// ---- connections -------------------------------------------------------------

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Conn {
  explicit Conn(int f, std::string s, bool out)
      : fd(f), stem(std::move(s)), outgoing(out), opened_ms(steady_ms()), last_ms(opened_ms) {}
  ~Conn() { ::close(fd); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  const int fd;
  const std::string stem;  // the peer, for outgoing connections
  const bool outgoing;
  std::mutex write_mu;
  std::atomic<bool> dead{false};
  // For incoming connections, kept by the bus thread: when it opened, when a
  // frame last came, whether any came, and the replies still owed to it.
  const int64_t opened_ms;
  int64_t last_ms;
  bool spoke = false;
  std::atomic<int> owed{0};

  // Sends one frame; a full peer is waited for at most two seconds.
  bool write(const Frame& f) {
    std::lock_guard lk(write_mu);
    if (dead.load()) return false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      ssize_t n = ::send(fd, &f, sizeof f, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(sizeof f)) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
        continue;
      }
      dead.store(true);
      return false;
    }
  }

  bool hung_up() const {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
  }
};

uid_t peer_uid(int fd) {
  ucred cr{};
  socklen_t len = sizeof cr;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) return static_cast<uid_t>(-1);
  return cr.uid;
}

enum class PeerState { kAlive, kDead, kUnreachable };

struct Pending {
  std::shared_ptr<ThreadQueue> waiter;
  const Conn* conn = nullptr;
  // Guarded by waiter->mu.
  bool done = false;
  bool ok = false;
  LResult result = 0;
};

void finish(Pending& p, bool ok, LResult r) {
  {
    std::lock_guard lk(p.waiter->mu);
    p.done = true;
    p.ok = ok;
    p.result = r;
    ++p.waiter->changes;
  }
  p.waiter->cv.notify_all();
}

// ---- the bus -----------------------------------------------------------------

class Bus {
 public:
  static Bus* start(const std::string& dir);
  void stop();

  void publish();
  PeerState connect_peer(const std::string& stem, std::shared_ptr<Conn>& out);
  std::optional<std::string> owner_stem(Hwnd h);
  void forget_peer(const std::string& stem);
  std::optional<WindowInfo> listed(const std::string& stem, Hwnd h);
  uint64_t add_pending(const std::shared_ptr<Pending>& p);
  void drop_pending(uint64_t id);

  std::string dir, stem, sock_path, win_path;
  int dir_fd = -1;  // the runtime folder, for socket addresses of deep paths
  std::atomic<bool> stopping{false};

 private:
  void run();
  void sweep();
  void wake_up();
  void handle(const std::shared_ptr<Conn>& c, const Frame& f);
  void accept_batch();
  void conn_gone(const std::shared_ptr<Conn>& c);

  void close_idle(std::vector<std::shared_ptr<Conn>>& conns);
  bool make_room(std::vector<std::shared_ptr<Conn>>& conns);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  size_t max_incoming_ = 256;
  int64_t accept_paused_until_ = 0;
  std::thread thread_;
  std::mutex publish_mu_;
  std::mutex mu_;  // guards the members below
  std::map<std::string, std::shared_ptr<Conn>> out_;
  std::vector<std::shared_ptr<Conn>> added_;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  uint64_t next_id_ = 1;
  std::map<Hwnd, std::string> owners_;
  bool scanned_ = false;
  timespec scanned_mtime_{};  // the folder's time stamp before the last reading
};

Bus* Bus::start(const std::string& dir) {
  auto* b = new Bus;
  b->dir = dir;
  char rnd[16];
  std::snprintf(rnd, sizeof rnd, "%08x", static_cast<unsigned>(std::random_device{}()));
  b->stem = "p" + std::to_string(::getpid()) + "-" + rnd;
  b->sock_path = dir + "/" + b->stem + ".sock";
  b->win_path = dir + "/" + b->stem + ".win";

  b->dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  sockaddr_un addr{};
  if (!socket_address(dir, b->dir_fd, b->stem + ".sock", addr)) {
    std::fprintf(stderr, "platform: the runtime folder %s cannot hold a socket: its path is too long\n",
                 dir.c_str());
    if (b->dir_fd >= 0) ::close(b->dir_fd);
    delete b;
    return nullptr;
  }
  b->listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (b->listen_fd_ < 0 || ::bind(b->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(b->sock_path.c_str(), 0600) != 0 || ::listen(b->listen_fd_, 128) != 0) {
    std::fprintf(stderr, "platform: cannot listen on %s: %s\n", b->sock_path.c_str(),
                 std::strerror(errno));
    if (b->listen_fd_ >= 0) ::close(b->listen_fd_);
    ::unlink(b->sock_path.c_str());
    if (b->dir_fd >= 0) ::close(b->dir_fd);
    delete b;
    return nullptr;
  }
  b->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  b->max_incoming_ = bus_limits().max_incoming;
  if (b->max_incoming_ == 0) {
    // Peers may take a quarter of the descriptors at most, so that files,
    // journals and the error log always find one.
    rlimit lim{};
    const uint64_t cur = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 4096;
    b->max_incoming_ = std::clamp<uint64_t>(cur / 4, 16, 1024);
  }
  b->thread_ = std::thread([b] { b->run(); });
  b->sweep();
  return b;
}

// Removes the entries of processes that died without cleaning up (killed or
// crashed): their sockets refuse connections.
void Bus::sweep() {
  for (const auto& peer : peer_stems(dir, stem)) {
    sockaddr_un addr{};
    if (!socket_address(dir, dir_fd, peer + ".sock", addr)) continue;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        (errno == ECONNREFUSED || errno == ENOENT)) {
      forget_peer(peer);
    }
    ::close(fd);
  }
}

void Bus::stop() {
  stopping.store(true);
  wake_up();
  if (thread_.joinable()) thread_.join();
  std::map<uint64_t, std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lk(mu_);
    out_.clear();
    added_.clear();
    failed.swap(pending_);
  }
  for (auto& [id, p] : failed) finish(*p, false, 0);
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::unlink(sock_path.c_str());
  ::unlink(win_path.c_str());
  if (dir_fd >= 0) ::close(dir_fd);
  dir_fd = -1;
}

void Bus::wake_up() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void Bus::publish() {
  std::lock_guard lk(publish_mu_);
  if (stopping.load()) return;
  std::string text = "vqlwin 1 " + std::to_string(::getpid()) + "\n";
  for (const auto& w : local_windows()) {
    text += std::to_string(w.hwnd) + "\t" + escape(w.class_name) + "\t" + escape(w.title) + "\n";
  }
  // Replaced whole by a rename; the temporary file is made anew through the
  // file layer (never through a link), and not flushed: the folder holds
  // the running processes' state only.
  const std::string tmp = win_path + ".tmp";
  ::unlink(tmp.c_str());
  auto file = File::open_host(tmp, File::Mode::CreateNew, 0600);
  if (!file) return;
  const bool ok = file->write(text.data(), text.size()) == int64_t(text.size());
  file->close();
  if (!ok || ::rename(tmp.c_str(), win_path.c_str()) != 0) ::unlink(tmp.c_str());
}

PeerState Bus::connect_peer(const std::string& peer, std::shared_ptr<Conn>& out) {
  {
    std::lock_guard lk(mu_);
    auto it = out_.find(peer);
    if (it != out_.end() && !it->second->dead.load() && !it->second->hung_up()) {
      out = it->second;
      return PeerState::kAlive;
    }
  }
  sockaddr_un addr{};
  if (!socket_address(dir, dir_fd, peer + ".sock", addr)) return PeerState::kDead;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return PeerState::kUnreachable;
  // A peer whose backlog is full is alive but busy: retry for about a second.
  for (int attempt = 0;; ++attempt) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if ((err == EAGAIN || err == EWOULDBLOCK) && attempt < 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ::close(fd);
    return (err == ECONNREFUSED || err == ENOENT) ? PeerState::kDead : PeerState::kUnreachable;
  }
  if (peer_uid(fd) != ::geteuid()) {
    ::close(fd);
    return PeerState::kUnreachable;
  }
  auto c = std::make_shared<Conn>(fd, peer, true);
  Frame hello;
  hello.kind = kHello;
  hello.id = static_cast<uint64_t>(::getpid());
  if (!c->write(hello)) return PeerState::kUnreachable;
  {
    std::lock_guard lk(mu_);
    auto& slot = out_[peer];
    if (slot && !slot->dead.load() && !slot->hung_up()) {
      out = slot;  // another thread connected meanwhile; ours closes
      return PeerState::kAlive;
    }
    slot = c;
    added_.push_back(c);
  }
  wake_up();
  out = c;
  return PeerState::kAlive;
}

std::optional<std::string> Bus::owner_stem(Hwnd h) {
  {
    std::lock_guard lk(mu_);
    auto it = owners_.find(h);
    if (it != owners_.end()) return it->second;
  }
  // A handle nobody has listed: read the directory again only when it may
  // have changed since the last reading. Its time stamp is coarse, so a time
  // stamp less than 100 ms old proves nothing.
  struct stat st {};
  const bool have_stat = ::stat(dir.c_str(), &st) == 0;
  if (have_stat) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t age_ms = (now.tv_sec - st.st_mtim.tv_sec) * 1000 +
                           (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
    std::lock_guard lk(mu_);
    if (scanned_ && st.st_mtim.tv_sec == scanned_mtime_.tv_sec &&
        st.st_mtim.tv_nsec == scanned_mtime_.tv_nsec && age_ms > 100)
      return std::nullopt;
  }
  // Handles are never reused, so what is learnt here stays true.
  std::map<Hwnd, std::string> found;
  for (const auto& peer : peer_stems(dir, stem)) {
    if (auto wins = read_windows(dir + "/" + peer + ".win")) {
      for (const auto& w : *wins) found[w.hwnd] = peer;
    }
  }
  std::lock_guard lk(mu_);
  scanned_ = have_stat;
  scanned_mtime_ = st.st_mtim;
  owners_.insert(found.begin(), found.end());
  auto it = owners_.find(h);
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

void Bus::forget_peer(const std::string& peer) {
  ::unlink((dir + "/" + peer + ".win").c_str());
  ::unlink((dir + "/" + peer + ".sock").c_str());
}

std::optional<WindowInfo> Bus::listed(const std::string& peer, Hwnd h) {
  auto wins = read_windows(dir + "/" + peer + ".win");
  if (!wins) return std::nullopt;
  for (auto& w : *wins) {
    if (w.hwnd == h) return std::move(w);
  }
  return std::nullopt;
}

uint64_t Bus::add_pending(const std::shared_ptr<Pending>& p) {
  std::lock_guard lk(mu_);
  const uint64_t id = next_id_++;
  pending_[id] = p;
  return id;
}

void Bus::drop_pending(uint64_t id) {
  std::lock_guard lk(mu_);
  pending_.erase(id);
}

// Takes at most a batch of waiting peers: the run loop applies the cap to
// them before the next batch, so that a local program connecting as fast as
// it can never has the process hold more descriptors for it than the cap and
// a batch (taking every waiting peer at once could run the whole process out
// of descriptors for a moment, and a recording file opened then would fail).
void Bus::accept_batch() {
  for (size_t taken = 0; taken < kAcceptBatch;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Out of descriptors: the waiting peers stay in the backlog for a
      // moment rather than have the thread spin on them.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        accept_paused_until_ = steady_ms() + 100;
      return;
    }
    ++taken;
    // Only processes of the same user may talk to our windows.
    if (peer_uid(fd) != ::geteuid()) {
      ::close(fd);
      continue;
    }
    std::lock_guard lk(mu_);
    added_.push_back(std::make_shared<Conn>(fd, std::string(), false));
  }
}

// A peer that connected and said nothing within the silence limit, or that
// fell quiet for the idle limit with no reply owed to it, is closed: a peer of
// ours says hello at once and connects again when it next has something to say.
void Bus::close_idle(std::vector<std::shared_ptr<Conn>>& conns) {
  const BusLimits limits = bus_limits();
  const int64_t now = steady_ms();
  for (auto& c : conns) {
    if (c->outgoing || c->dead.load() || c->owed.load() > 0) continue;
    const int64_t quiet = now - c->last_ms;
    if ((!c->spoke && quiet >= limits.silent_ms) || quiet >= limits.idle_ms) c->dead.store(true);
  }
}

// Keeps the incoming peers under the cap: the one longest quiet (silent ones
// first) gives its place to the newcomer. False when none can go.
bool Bus::make_room(std::vector<std::shared_ptr<Conn>>& conns) {
  size_t incoming = 0;
  std::shared_ptr<Conn> quietest;
  for (auto& c : conns) {
    if (c->outgoing || c->dead.load()) continue;
    ++incoming;
    if (c->owed.load() > 0) continue;
    if (!quietest || (quietest->spoke && !c->spoke) ||
        (quietest->spoke == c->spoke && c->last_ms < quietest->last_ms))
      quietest = c;
  }
  const size_t cap = bus_limits().max_incoming ? bus_limits().max_incoming : max_incoming_;
  if (incoming < cap) return true;
  if (!quietest) return false;
  quietest->dead.store(true);
  return true;
}

void Bus::handle(const std::shared_ptr<Conn>& c, const Frame& f) {
  const Msg m{f.hwnd, f.message, f.wparam, f.lparam};
  if (!c->outgoing) {
    switch (f.kind) {
      case kHello: {
        Frame ok;
        ok.kind = kHelloOk;
        ok.id = static_cast<uint64_t>(::getpid());
        c->write(ok);
        return;
      }
      case kPost:
        local_post(m);
        return;
      case kSend: {
        const uint64_t id = f.id;
        std::weak_ptr<Conn> weak = c;
        c->owed.fetch_add(1);
        local_send(m, [weak, id](bool ok, LResult r) {
          auto conn = weak.lock();
          if (!conn) return;
          conn->owed.fetch_sub(1);
          Frame reply;
          reply.kind = kReply;
          reply.id = id;
          reply.ok = ok ? 1 : 0;
          reply.result = r;
          conn->write(reply);
        });
        return;
      }
      default:
        return;
    }
  }
  if (f.kind == kReply) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lk(mu_);
      auto it = pending_.find(f.id);
      if (it == pending_.end() || it->second->conn != c.get()) return;
      p = it->second;
      pending_.erase(it);
    }
    finish(*p, f.ok != 0, f.result);
  }
}

void Bus::conn_gone(const std::shared_ptr<Conn>& c) {
  c->dead.store(true);
  if (!c->outgoing) return;
  std::vector<std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lk(mu_);
    auto it = out_.find(c->stem);
    if (it != out_.end() && it->second == c) out_.erase(it);
    for (auto it2 = pending_.begin(); it2 != pending_.end();) {
      if (it2->second->conn == c.get()) {
        failed.push_back(it2->second);
        it2 = pending_.erase(it2);
      } else {
        ++it2;
      }
    }
  }
  for (auto& p : failed) finish(*p, false, 0);
}

void Bus::run() {
  ::pthread_setname_np(::pthread_self(), "vql-msgbus");
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<pollfd> fds;
  while (!stopping.load()) {
    std::vector<std::shared_ptr<Conn>> fresh;
    {
      std::lock_guard lk(mu_);
      fresh.swap(added_);
    }
    for (auto& c : fresh) {
      if (!c->outgoing && !make_room(conns)) {
        c->dead.store(true);
        continue;
      }
      conns.push_back(std::move(c));
    }
    close_idle(conns);
    for (auto it = conns.begin(); it != conns.end();) {
      if ((*it)->dead.load()) {
        conn_gone(*it);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
    const int64_t now = steady_ms();
    const bool accepting = now >= accept_paused_until_;
    fds.assign({pollfd{wake_fd_, POLLIN, 0}, pollfd{accepting ? listen_fd_ : -1, POLLIN, 0}});
    bool any_incoming = false;
    for (const auto& c : conns) {
      fds.push_back(pollfd{c->fd, POLLIN, 0});
      any_incoming = any_incoming || !c->outgoing;
    }
    // Idle peers are looked at every quarter second while there are any.
    const int timeout = !accepting ? 100 : any_incoming ? 250 : -1;
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents) {
      uint64_t v;
      [[maybe_unused]] auto n = ::read(wake_fd_, &v, sizeof v);
    }
    if (fds[1].revents & POLLIN) accept_batch();
    for (size_t i = 2; i < fds.size(); ++i) {
      const auto& c = conns[i - 2];
      const short ev = fds[i].revents;
      if (!ev) continue;
      if (ev & POLLIN) {
        bool reset = false;
        for (;;) {
          Frame f;
          ssize_t n = ::recv(c->fd, &f, sizeof f, MSG_DONTWAIT);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (n < 0 && errno == ECONNRESET && !reset) {
            reset = true;
            // The peer closed with our answer unread. The reset is reported
            // once, before the frames it sent are read: read those still.
            c->dead.store(true);
            continue;
          }
          if (n != static_cast<ssize_t>(sizeof f) || f.magic != kFrameMagic || f.version != kFrameVersion) {
            c->dead.store(true);  // closed, failed, or not speaking our protocol
            break;
          }
          c->last_ms = steady_ms();
          c->spoke = true;
          handle(c, f);
        }
      } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
        c->dead.store(true);
      }
    }
  }
  for (auto& c : conns) conn_gone(c);
}

// The bus of the current runtime folder: started on first use, started anew
// in the new folder when $VQL_RUNTIME_DIR changes (tests), stopped and joined
// when the process exits. A replaced bus is stopped but never freed, since
// another thread may still hold it for a moment.
struct BusSlot {
  std::mutex mu;
  Bus* current = nullptr;
  std::vector<Bus*> retired;  // stopped, kept
  bool exiting = false;
};

BusSlot& bus_slot() {
  static BusSlot* s = new BusSlot;
  return *s;
}

Bus* bus() {
  struct Stopper {
    ~Stopper() {
      BusSlot& s = bus_slot();
      std::lock_guard lk(s.mu);
      s.exiting = true;
      if (s.current) s.current->stop();
    }
  };
  static Stopper stopper;
  const std::string dir = runtime_dir();
  BusSlot& s = bus_slot();
  Bus* fresh = nullptr;
  {
    std::lock_guard lk(s.mu);
    if (s.exiting || dir.empty()) return nullptr;
    if (s.current && s.current->dir == dir) return s.current;
    if (s.current) {
      s.current->stop();
      s.retired.push_back(s.current);
    }
    s.current = fresh = Bus::start(dir);
  }
  // Windows made before the folder changed are announced in the new one.
  if (fresh) fresh->publish();
  return fresh;
}

// Resolves h to its live peer: the peer's stem and the window as listed.
struct Remote {
  std::string stem;
  WindowInfo info;
  std::shared_ptr<Conn> conn;
  PeerState state = PeerState::kDead;
};

std::optional<Remote> resolve(Bus& b, Hwnd h) {
  auto stem = b.owner_stem(h);
  if (!stem) return std::nullopt;
  auto info = b.listed(*stem, h);
  if (!info) return std::nullopt;
  Remote r;
  r.stem = *stem;
  r.info = std::move(*info);
  r.state = b.connect_peer(r.stem, r.conn);
  if (r.state == PeerState::kDead) {
    b.forget_peer(r.stem);
    return std::nullopt;
  }
  return r;
}

}  // namespace

std::string runtime_dir() {
  static std::mutex mu;
  static auto* key = new std::string;
  static auto* path = new std::string;
  static bool resolved = false;
  const char* v = std::getenv("VQL_RUNTIME_DIR");
  const char* x = std::getenv("XDG_RUNTIME_DIR");
  const char* r = std::getenv("VQL_ROOT");
  std::string k = std::string(v ? v : "") + '\n' + (x ? x : "") + '\n' + (r ? r : "");
  std::lock_guard lk(mu);
  if (resolved && k == *key) return *path;
  std::string p;
  std::error_code ec;
  if (v && *v) {
    p = v;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
  } else if (own_closed_dir(x)) {
    // The user's own runtime folder: private, in memory, emptied at log-out.
    p = x;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    p += "/vql";
  } else {
    // A folder of this user in the system's root folder. Its handle counter
    // outlives a reboot, which only makes handles more unique; what dead
    // processes left behind is swept as usual.
    if (x && *x) {
      std::fprintf(stderr, "platform: XDG_RUNTIME_DIR=%s is not a private folder of this user; "
                   "the runtime folder goes under VQL_ROOT\n", x);
    }
    std::filesystem::path root = std::filesystem::absolute(vql_root(), ec);
    if (ec) root = vql_root();
    std::filesystem::create_directories(root, ec);
    p = (root / ("run-" + std::to_string(::geteuid()))).lexically_normal().string();
  }
  if (!make_private_dir(p)) p.clear();
  *key = std::move(k);
  *path = p;
  resolved = true;
  return p;
}

Hwnd allocate_handle() {
  // Handles start well above small numbers so that a handle is never
  // mistaken for a count or an index.
  constexpr uint64_t kFirst = 0x10000;
  constexpr uint64_t kBlock = 64;
  static std::mutex mu;
  static uint64_t next = 0, end = 0;
  static auto* block_dir = new std::string;
  const std::string dir = runtime_dir();
  std::lock_guard lk(mu);
  if (next == end || dir != *block_dir) {
    if (dir.empty()) return 0;
    const std::string path = dir + "/handles";
    auto file = File::open_host(path, File::Mode::OpenOrCreate, 0600);
    if (!file) return 0;
    const int fd = file->release();
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd);
        return 0;
      }
    }
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    uint64_t first = kFirst;
    if (n > 0) {
      char* e = nullptr;
      first = std::strtoull(buf, &e, 10);
      // A counter we cannot read must not start over: give out nothing.
      if (e == buf || first < kFirst) {
        ::close(fd);
        return 0;
      }
    }
    // Never below what this process gave out already (from another folder).
    first = std::max(first, next);
    if (first + kBlock > 0xFFFFFFFFull) {
      ::close(fd);
      return 0;
    }
    char out[32];
    const int len = std::snprintf(out, sizeof out, "%011llu\n",
                                  static_cast<unsigned long long>(first + kBlock));
    const bool ok = ::pwrite(fd, out, static_cast<size_t>(len), 0) == len;
    ::close(fd);  // releases the lock
    if (!ok) return 0;
    next = first;
    end = first + kBlock;
    *block_dir = dir;
  }
  return static_cast<Hwnd>(next++);
}

void publish_windows() {
  if (Bus* b = bus()) b->publish();
}

namespace {
std::mutex limits_mu;
BusLimits& limits_slot() {
  static BusLimits l;
  return l;
}
}  // namespace

BusLimits bus_limits() {
  std::lock_guard lk(limits_mu);
  return limits_slot();
}

void set_bus_limits(const BusLimits& limits) {
  std::lock_guard lk(limits_mu);
  limits_slot() = limits;
}

bool remote_post(const Msg& m) {
  Bus* b = bus();
  if (!b) return false;
  // A kept connection the peer has closed meanwhile (it closes quiet ones)
  // fails the write: the message goes again over a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = resolve(*b, m.hwnd);
    if (!r || r->state != PeerState::kAlive) return false;
    if (r->conn->write(frame_of(kPost, m))) return true;
    r->conn->dead.store(true);
  }
  return false;
}

std::optional<LResult> remote_send(const Msg& m, uint32_t timeout_ms) {
  Bus* b = bus();
  if (!b) return std::nullopt;
  auto me = current_queue();
  auto p = std::make_shared<Pending>();
  p->waiter = me;
  uint64_t id = 0;
  // A kept connection the peer has closed meanwhile fails the write: the
  // message goes again over a new one.
  for (int attempt = 0;; ++attempt) {
    auto r = resolve(*b, m.hwnd);
    if (!r || r->state != PeerState::kAlive) return std::nullopt;
    p->conn = r->conn.get();
    id = b->add_pending(p);
    Frame f = frame_of(kSend, m);
    f.id = id;
    if (r->conn->write(f)) {
      // The connection may have died between resolve and here; its pending
      // sends fail then, ours too once we look.
      if (r->conn->dead.load()) {
        b->drop_pending(id);
        return std::nullopt;
      }
      break;
    }
    b->drop_pending(id);
    r->conn->dead.store(true);
    if (attempt == 1) return std::nullopt;
  }
  std::optional<SteadyTime> deadline;
  if (timeout_ms != 0xFFFFFFFFu) deadline = clock().monotonic() + Millis(timeout_ms);
  wait_running_sent(*me, [&] { return p->done; }, deadline);
  b->drop_pending(id);
  std::lock_guard lk(me->mu);
  if (p->done && p->ok) return p->result;
  return std::nullopt;
}

std::optional<WindowInfo> remote_window(Hwnd h) {
  Bus* b = bus();
  if (!b) return std::nullopt;
  auto r = resolve(*b, h);
  if (!r) return std::nullopt;
  return r->info;
}

bool remote_is_window(Hwnd h) { return remote_window(h).has_value(); }

std::optional<int> remote_window_process(Hwnd h) {
  Bus* b = bus();
  if (!b) return std::nullopt;
  auto r = resolve(*b, h);
  // The stem is "p<pid>-<random>".
  if (!r || r->stem.size() < 2 || r->stem[0] != 'p') return std::nullopt;
  int pid = 0;
  for (size_t i = 1; i < r->stem.size() && r->stem[i] != '-'; ++i) {
    if (r->stem[i] < '0' || r->stem[i] > '9') return std::nullopt;
    pid = pid * 10 + (r->stem[i] - '0');
  }
  return pid > 0 ? std::optional<int>(pid) : std::nullopt;
}

std::vector<Hwnd> remote_find_all(std::string_view class_name, std::string_view title, bool first_only) {
  std::vector<Hwnd> out;
  Bus* b = bus();
  if (!b) return out;
  for (const auto& peer : peer_stems(b->dir, b->stem)) {
    auto wins = read_windows(b->dir + "/" + peer + ".win");
    if (!wins) continue;
    bool alive = false;
    for (const auto& w : *wins) {
      if (!matches(w, class_name, title)) continue;
      if (!alive) {
        std::shared_ptr<Conn> conn;
        if (b->connect_peer(peer, conn) == PeerState::kDead) {
          b->forget_peer(peer);
          break;
        }
        alive = true;
      }
      out.push_back(w.hwnd);
      if (first_only) return out;
    }
  }
  return out;
}

Hwnd remote_find(std::string_view class_name, std::string_view title) {
  const auto found = remote_find_all(class_name, title, true);
  return found.empty() ? 0 : found.front();
}

}  // namespace plat::msgdetail
