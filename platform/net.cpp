/*
 * Gives IPv4 TCP sockets on Linux the manners of Winsock: its error codes, and events delivered as
 * window messages. A Socket owns a descriptor and an id; async_select registers the id with the
 * one Poller, whose thread waits in epoll and posts notices. The owner's next recv, accept,
 * connect or blocked send arms the matching event again, so control runs in a loop from notice to
 * call to re-arm. The registrations are shared between the callers' threads and the poller thread
 * under the poller's mutex, and the list of listening ports has a lock of its own. Free functions
 * answer questions about host names, interfaces and neighbours.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/host_settings.h"
#include "platform/messages_internal.h"
#include "platform/text.h"

namespace plat::net {

namespace {

// Starts at 1 because 0 marks the wake descriptor in the epoll data. Sockets are registered by id
// and not by descriptor, since the kernel soon gives a closed descriptor's number to another
// socket.
std::atomic<uint32_t> g_next_id{1};

// Several errno values share one code, and those not listed become WSAEINVAL. EWOULDBLOCK needs no
// case, as it equals EAGAIN on Linux.
int wsa_from_errno(int e) {
  switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // as a non-blocking connect answers
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// The host port that stands for one of the system's fixed ports: an entry of
// $VQL_ROOT/platform.ini [Ports] ("1999=41234") moves it, so that two sites,
// or a test beside a running site, can share one machine; port 0 stays 0.
uint16_t host_port(uint16_t port) {
  if (port == 0) return 0;
  const std::string v = platform_setting("Ports", std::to_string(port), "");
  if (v.empty()) return port;
  char* end = nullptr;
  const unsigned long m = std::strtoul(v.c_str(), &end, 10);
  // The whole value must be a number in 1..65535, or the original port stands: "41234" moves the
  // port, while "70000", "0" and "80x" leave it.
  return (end && *end == '\0' && m > 0 && m <= 65535) ? uint16_t(m) : port;
}

// Bind and connect both build their address here, so a port moved in the settings is moved for the
// listening and the calling side alike. An empty ip means any local address; text that is not
// dotted IPv4 gives nullopt.
std::optional<sockaddr_in> make_addr(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(host_port(port));
  if (ip.empty()) a.sin_addr.s_addr = htonl(INADDR_ANY);
  else if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}

std::string ip_text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The poller: one thread that watches every asynchronous socket with epoll
// and posts the notifications. A notification is posted once and then not
// again until the socket's owner calls the matching function (recv re-arms
// FD_READ, accept FD_ACCEPT, a send that would block FD_WRITE), as Winsock
// does; a socket with nothing armed is out of the epoll set, so nothing spins.
// Unlike Winsock, a notice still waiting in the owner's queue is not posted
// again: an owner that calls recv in a loop re-arms FD_READ at every call, and
// a notice per call would fill its queue. The waiting notice stands for them
// all; its handler's recv re-arms once more. Notices do not count against the
// queue's limit, and only a window that is gone ends a socket's notices.
class Poller {
 public:
  Poller() {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakefd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
    // The thread starts last, as run uses both descriptors from its first step.
    thread_ = std::thread([this] { run(); });
  }
  ~Poller() {
    // The flag is set before the write: epoll_wait has no timeout, so the thread sees the flag
    // only once the eventfd wakes it. The descriptors are closed after the join, when nothing
    // waits on them.
    stop_.store(true);
    uint64_t one = 1;
    (void)!::write(wakefd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wakefd_);
    ::close(epfd_);
  }

  // Registers a socket, replaces its earlier selection, or with events 0 drops it. A replaced
  // entry keeps in_epoll, so update modifies the existing epoll entry and does not try to add the
  // descriptor twice.
  bool select(uint32_t id, int fd, Hwnd h, uint32_t msg, uint32_t events, bool connecting, bool connected) {
    std::lock_guard lk(mu_);
    auto it = regs_.find(id);
    if (events == 0) {
      if (it != regs_.end()) {
        if (it->second.in_epoll) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
        regs_.erase(it);
      }
      return true;
    }
    Reg& r = regs_[id];
    r.fd = fd;
    r.hwnd = h;
    r.msg = msg;
    r.events = events;
    // Notices to the window of an earlier selection say nothing of this one.
    for (auto& w : r.waiting) w = std::make_shared<std::atomic<bool>>(false);
    r.read_armed = true;
    r.accept_armed = true;
    r.connecting = connecting;
    // Writability is not watched from the start, since an idle connection is nearly always
    // writable. A connected socket gets one FD_WRITE below, and the next only after a send that
    // would block.
    r.write_armed = false;
    r.closed = false;
    // A socket that is neither connected nor listening has nothing to watch
    // until connect is called (epoll would report it hung up).
    int listening = 0;
    socklen_t len = sizeof listening;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
    // The first accept, listen or connect that re-arms the socket ends this state.
    r.idle = !connected && !listening && !connecting;
    update(id, r);
    // A connected socket can be written at once.
    if (connected && (events & FD_WRITE)) post(id, r, FD_WRITE, 0);
    return true;
  }

  // Once this returns, the poller posts nothing more for the id, as posting also happens under
  // mu_. Notices already in the owner's queue stay there.
  void remove(uint32_t id) {
    std::lock_guard lk(mu_);
    auto it = regs_.find(id);
    if (it == regs_.end()) return;
    if (it->second.in_epoll) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    regs_.erase(it);
  }

  enum class Arm { Read, Accept, Write, Connect };
  // Called by the socket functions after the system call they stand for. An id without a
  // registration is ignored, so a socket whose selection was dropped may still call it.
  void rearm(uint32_t id, Arm what) {
    std::lock_guard lk(mu_);
    auto it = regs_.find(id);
    if (it == regs_.end()) return;
    Reg& r = it->second;
    switch (what) {
      case Arm::Read: r.read_armed = true; break;
      case Arm::Accept:
        r.accept_armed = true;
        r.idle = false;
        break;
      case Arm::Write: r.write_armed = true; break;
      case Arm::Connect:
        r.connecting = true;
        r.idle = false;
        break;
    }
    update(id, r);
  }

 private:
  // The notices that are posted at most once until taken.
  enum Kind { kRead, kAccept, kWrite, kKinds };
  // FD_CONNECT and FD_CLOSE give -1: they are not merged with a waiting notice, and post hands
  // them over untracked.
  static int kind_of(uint32_t event) {
    switch (event) {
      case FD_READ: return kRead;
      case FD_ACCEPT: return kAccept;
      case FD_WRITE: return kWrite;
      default: return -1;
    }
  }

  // One selected socket. The armed flags say which events may be posted next, closed ends all
  // watching until a new select, and in_epoll mirrors whether the kernel set holds the descriptor.
  // All of it is used under mu_.
  struct Reg {
    int fd = -1;
    Hwnd hwnd = 0;
    uint32_t msg = 0;
    uint32_t events = 0;
    bool read_armed = true, accept_armed = true, write_armed = false, connecting = false;
    bool closed = false;
    bool idle = false;
    bool in_epoll = false;
    // Per kind: a notice of it waits in the owner's queue.
    std::array<std::shared_ptr<std::atomic<bool>>, kKinds> waiting;
  };

  static bool waiting(const Reg& r, uint32_t event) {
    const int k = kind_of(event);
    return k >= 0 && r.waiting[size_t(k)] && r.waiting[size_t(k)]->load();
  }

  // Works out the epoll mask from the flags; 0 means the socket is not to be watched. FD_CLOSE
  // needs the read side too, because the peer's end shows up there.
  uint32_t interest(const Reg& r) const {
    if (r.closed || r.idle) return 0;
    uint32_t m = 0;
    if ((r.events & (FD_READ | FD_CLOSE)) && r.read_armed) m |= EPOLLIN | EPOLLRDHUP;
    if ((r.events & FD_ACCEPT) && r.accept_armed) m |= EPOLLIN;
    // A connect that completes or fails shows as writable, so EPOLLOUT is watched while connecting
    // even if the owner did not ask for FD_WRITE.
    if (r.connecting || ((r.events & FD_WRITE) && r.write_armed)) m |= EPOLLOUT;
    return m;
  }

  // Brings the kernel's set in line with the flags; to be called after each change to them, with
  // mu_ held.
  void update(uint32_t id, Reg& r) {
    const uint32_t m = interest(r);
    epoll_event ev{};
    ev.events = m;
    ev.data.u64 = id;
    // An empty mask is not enough to silence a socket: epoll reports EPOLLERR and EPOLLHUP
    // regardless. The descriptor is taken out, or a hung-up socket would wake the thread without
    // end.
    if (m == 0) {
      if (r.in_epoll) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, r.fd, nullptr);
      r.in_epoll = false;
    } else if (r.in_epoll) {
      ::epoll_ctl(epfd_, EPOLL_CTL_MOD, r.fd, &ev);
    } else {
      r.in_epoll = ::epoll_ctl(epfd_, EPOLL_CTL_ADD, r.fd, &ev) == 0;
    }
  }

  void post(uint32_t id, Reg& r, uint32_t event, int error) {
    // One waiting notice of a kind stands for any number of later ones.
    if (waiting(r, event)) return;
    // The layout of Winsock's select message: the event in the low 16 bits, the error in the high
    // 16. Without an error the value is the event alone; the message's other parameter carries the
    // socket's id.
    const LParam l = LParam((uint32_t(error) << 16) | (event & 0xFFFF));
    const int k = kind_of(event);
    static const std::shared_ptr<std::atomic<bool>> kUntracked;
    if (!msgdetail::post_notice(Msg{r.hwnd, r.msg, id, l}, k >= 0 ? r.waiting[size_t(k)] : kUntracked)) {
      // The window is gone: nobody listens to this socket any more.
      r.closed = true;
    }
  }

  void handle(uint32_t id, uint32_t ev) {
    // The socket may have been removed after epoll_wait returned and before the lock was taken, so
    // a missing id is normal.
    auto it = regs_.find(id);
    if (it == regs_.end()) return;
    Reg& r = it->second;
    if (r.connecting && (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int err = 0;
      // SO_ERROR holds the result of the connect: 0 when it succeeded, else the errno value.
      // Reading it also clears it, so it is read once and kept.
      socklen_t len = sizeof err;
      ::getsockopt(r.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r.connecting = false;
      const int wsa = err ? wsa_from_errno(err) : 0;
      if (r.events & FD_CONNECT) post(id, r, FD_CONNECT, wsa);
      // Posted after FD_CONNECT, so the owner hears of the connection before it is told to write.
      if (wsa == 0 && (r.events & FD_WRITE)) post(id, r, FD_WRITE, 0);
      if (wsa != 0) r.closed = true;
      update(id, r);
      // Data that came along with the connection is not lost: epoll is level-triggered here and
      // reports it again at the next wait.
      return;
    }
    if ((ev & EPOLLOUT) && r.write_armed) {
      // Disarmed before posting; update below then drops EPOLLOUT, which would otherwise fire at
      // every wait.
      r.write_armed = false;
      post(id, r, FD_WRITE, 0);
    }
    if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      if ((r.events & FD_ACCEPT) && r.accept_armed && (ev & EPOLLIN)) {
        r.accept_armed = false;
        post(id, r, FD_ACCEPT, 0);
      } else if (r.read_armed) {
        // The count of unread bytes decides between FD_READ and FD_CLOSE. If the peer sends 100
        // bytes and closes, 100 are pending and FD_READ is posted. A recv of 60 re-arms with 40
        // left, which gives another FD_READ. Only when the count is 0 does the hang-up become
        // FD_CLOSE, so the owner is not told of the end while data is left.
        int pending = 0;
        ::ioctl(r.fd, FIONREAD, &pending);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(r.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (pending > 0) {
          r.read_armed = false;
          if (r.events & FD_READ) post(id, r, FD_READ, 0);
        } else if (err != 0 || (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
          // All data read and the peer is gone.
          r.closed = true;
          if (r.events & FD_CLOSE) post(id, r, FD_CLOSE, err ? wsa_from_errno(err) : 0);
        } else {
          // Readable, yet no bytes, error or hang-up to be seen. The owner is told to read all the
          // same, and its recv finds out what there is.
          r.read_armed = false;
          if (r.events & FD_READ) post(id, r, FD_READ, 0);
        }
      }
    }
    update(id, r);
  }

  void run() {
    epoll_event evs[64];
    while (!stop_.load()) {
      // Waits without the lock, so that select, rearm and remove can change the epoll set
      // meanwhile; the kernel allows that during a wait. Up to 64 events are then handled under
      // one hold of the lock, and further ones come with the next call.
      const int n = ::epoll_wait(epfd_, evs, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      std::lock_guard lk(mu_);
      for (int i = 0; i < n; ++i) {
        if (evs[i].data.u64 == 0) {
          // The counter is read to reset it, or the eventfd would stay readable.
          uint64_t v;
          (void)!::read(wakefd_, &v, sizeof v);
          continue;
        }
        handle(uint32_t(evs[i].data.u64), evs[i].events);
      }
    }
  }

  std::mutex mu_;
  std::unordered_map<uint32_t, Reg> regs_;
  int epfd_ = -1, wakefd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Poller& poller() {
  // Built at first use: a program that selects no socket never starts the thread.
  static Poller p;
  return p;
}

// The listening sockets of this process by id, with their local ports, in
// the order they began listening (the process's rows of the listener table).
struct Listeners {
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint16_t>> ports;
};
Listeners& listeners() {
  static Listeners* l = new Listeners;  // lives until exit: sockets close late
  return *l;
}
void forget_listener(uint32_t id) {
  Listeners& l = listeners();
  std::lock_guard lk(l.mu);
  std::erase_if(l.ports, [id](const auto& e) { return e.first == id; });
}

}  // namespace

Socket::~Socket() { close(); }

// The id moves along with the descriptor, so a registration with the poller stays valid and
// notices go on without a new select. The source is left with fd_ -1, which makes its close do
// nothing.
Socket::Socket(Socket&& o) noexcept : fd_(o.fd_), id_(o.id_), error_(o.error_), selected_(o.selected_) {
  o.fd_ = -1;
  o.id_ = 0;
  o.selected_ = false;
}

Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its number.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    id_ = o.id_;
    error_ = o.error_;
    selected_ = o.selected_;
    o.fd_ = -1;
    o.id_ = 0;
    o.selected_ = false;
  }
  return *this;
}

std::optional<Socket> Socket::tcp() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  Socket s;
  s.fd_ = fd;
  s.id_ = g_next_id.fetch_add(1);
  return s;
}

void Socket::set_error_from_errno() { error_ = wsa_from_errno(errno); }

// May be called again, as a closed socket has fd_ -1. The id is kept, so a notice still in the
// owner's queue can be matched to this object.
void Socket::close() {
  if (fd_ < 0) return;
  forget_listener(id_);
  // Notifications stop before the descriptor can be reused.
  if (selected_any()) poller().remove(id_);
  ::close(fd_);
  fd_ = -1;
}

void Socket::abort() {
  if (fd_ < 0) return;
  // Linger switched on with zero seconds makes the close drop unsent data and send a reset instead
  // of an orderly end.
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

bool Socket::bind(const std::string& ip, uint16_t port) {
  auto a = make_addr(ip == "0.0.0.0" ? "" : ip, port);
  if (!a) {
    error_ = WSAEINVAL;
    return false;
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&*a), sizeof *a) != 0) {
    set_error_from_errno();
    return false;
  }
  return true;
}

// Also adds the socket to the listener table. The port is read back from the kernel, so a socket
// bound to port 0 is listed with the port it was given, and a second listen adds no second row.
bool Socket::listen(int backlog) {
  if (::listen(fd_, backlog) != 0) {
    set_error_from_errno();
    return false;
  }
  // Selected before it listened (as the socket classes do): watch it now.
  if (selected_any()) poller().rearm(id_, Poller::Arm::Accept);
  {
    Listeners& l = listeners();
    std::lock_guard lk(l.mu);
    if (std::none_of(l.ports.begin(), l.ports.end(), [this](const auto& e) { return e.first == id_; }))
      l.ports.emplace_back(id_, local_port());
  }
  return true;
}

std::vector<uint16_t> listening_ports() {
  Listeners& l = listeners();
  std::lock_guard lk(l.mu);
  std::vector<uint16_t> out;
  for (const auto& e : l.ports) out.push_back(e.second);
  return out;
}

std::optional<Socket> Socket::accept() {
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (selected_any()) poller().rearm(id_, Poller::Arm::Accept);
  if (fd < 0) {
    set_error_from_errno();
    return std::nullopt;
  }
  // The accepted connection gets an id of its own but is not registered with the poller here, and
  // it starts in blocking mode. An owner that wants notices for it calls async_select on it.
  Socket s;
  s.fd_ = fd;
  s.id_ = g_next_id.fetch_add(1);
  return s;
}

// On a non-blocking socket the usual outcome is false with WSAEWOULDBLOCK, and the result comes
// later as FD_CONNECT. An empty ip is refused here because make_addr would read it as any address,
// which suits bind only.
bool Socket::connect(const std::string& ip, uint16_t port) {
  auto a = make_addr(ip, port);
  if (!a || ip.empty()) {
    error_ = WSAEINVAL;
    return false;
  }
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&*a), sizeof *a) != 0) {
    // errno is saved at once, since later calls may change it before the test below.
    const int e = errno;
    set_error_from_errno();
    if (e == EINPROGRESS && selected_any()) poller().rearm(id_, Poller::Arm::Connect);
    return false;
  }
  // A connection made at once on an asynchronous socket is still reported
  // with FD_CONNECT, as the owner waits for it.
  if (selected_any()) poller().rearm(id_, Poller::Arm::Connect);
  return true;
}

int Socket::send(const void* data, int n) {
  if (n < 0) {
    error_ = WSAEINVAL;
    return -1;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error, reported as WSAECONNRESET;
  // otherwise SIGPIPE would end the process. The count returned may be less than n, and the caller
  // sends the rest.
  const ssize_t k = ::send(fd_, data, size_t(n), MSG_NOSIGNAL);
  if (k < 0) {
    set_error_from_errno();
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && selected_any()) poller().rearm(id_, Poller::Arm::Write);
    return -1;
  }
  return int(k);
}

int Socket::recv(void* buf, int n) {
  if (n < 0) {
    error_ = WSAEINVAL;
    return -1;
  }
  ssize_t k;
  do {
    // A signal restarts the read and is not reported. A result of 0 for a non-zero n means the
    // peer has ended its side.
    k = ::recv(fd_, buf, size_t(n), 0);
  } while (k < 0 && errno == EINTR);
  if (k < 0) set_error_from_errno();
  // Re-arms after failures too: an owner that reads until WSAEWOULDBLOCK must still hear of the
  // next data. The error is stored first, as the epoll call may change errno.
  if (selected_any()) poller().rearm(id_, Poller::Arm::Read);
  return k < 0 ? -1 : int(k);
}

// 0 stands for nothing to read, for an error and for a closed socket alike.
int Socket::available() const {
  int pending = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &pending) != 0) return 0;
  return pending;
}

// Ends the sending side only: the peer sees the end of the stream, while recv here still gets what
// it sends.
bool Socket::shutdown_send() { return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0; }

bool Socket::async_select(Hwnd h, uint32_t msg, uint32_t events) {
  if (fd_ < 0) {
    error_ = WSAENOTSOCK;
    return false;
  }
  // A selection makes the socket non-blocking, as WSAAsyncSelect does. Events 0 drops the
  // selection but leaves the socket non-blocking.
  if (events != 0 && !set_nonblocking(true)) return false;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // getpeername succeeds only on a connected socket, which tells select whether to post FD_WRITE
  // at once.
  const bool connected = ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
  selected_ = events != 0 || selected_;
  return poller().select(id_, fd_, h, msg, events, false, connected);
}

bool Socket::set_nonblocking(bool on) {
  const int fl = ::fcntl(fd_, F_GETFL);
  if (fl < 0 || ::fcntl(fd_, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) != 0) {
    set_error_from_errno();
    return false;
  }
  return true;
}

bool Socket::set_no_delay(bool on) {
  int v = on ? 1 : 0;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

bool Socket::set_send_buffer(int bytes) {
  return ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

// Splits the time as timeval wants it: 2500 ms become 2 s and 500000 us. 0 means no limit. A recv
// that runs out of time fails with EAGAIN, which the caller sees as WSAEWOULDBLOCK.
bool Socket::set_receive_timeout(uint32_t ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool Socket::set_reuse_address(bool on) {
  int v = on ? 1 : 0;
  return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0;
}

bool Socket::set_keep_alive(const KeepAlive& k) {
  // The kernel counts these times in whole seconds and refuses 0, so times are rounded up to at
  // least 1: 1500 ms give 2 s, 0 ms gives 1 s.
  const auto secs = [](uint32_t ms) { return int(std::max<uint32_t>(1, (ms + 999) / 1000)); };
  const int on = 1;
  const int idle = secs(k.idle_ms);
  const int interval = secs(k.interval_ms);
  const int probes = std::max(1, k.probes);
  // Unacknowledged data gives up after as long as the probes would take.
  const unsigned user_timeout = unsigned(idle + interval * probes) * 1000u;
  return ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
         ::setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout) == 0;
}

// Reads the values back from the kernel, so rounding shows: 1500 ms set earlier return as 2000.
// Nullopt means keep-alive is off or the socket is closed.
std::optional<KeepAlive> Socket::keep_alive() const {
  int on = 0, idle = 0, interval = 0, probes = 0;
  socklen_t len = sizeof on;
  if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, &len) != 0 || on == 0) return std::nullopt;
  len = sizeof idle;
  ::getsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
  len = sizeof interval;
  ::getsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
  len = sizeof probes;
  ::getsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, &len);
  return KeepAlive{uint32_t(idle) * 1000u, uint32_t(interval) * 1000u, probes};
}

std::string Socket::peer_ip() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  return ip_text(a.sin_addr);
}

uint16_t Socket::peer_port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::string Socket::local_ip() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  return ip_text(a.sin_addr);
}

// The port as the kernel holds it, so after a bind to port 0 this is how to learn the one chosen.
uint16_t Socket::local_port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::string computer_name_of(std::string_view host_name) {
  // The domain goes before the cut, so it takes none of the 15 bytes: "studio-pc.lan" gives
  // "STUDIO-PC". Only ASCII letters are raised, which leaves multi-byte characters whole.
  std::string_view name = host_name.substr(0, host_name.find('.'));
  // 15 bytes as code page 936 holds the name, never half of a character.
  std::string s(plat::cut_utf8_for_cp936(name, 15));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string computer_name() {
  // One byte is held back and the buffer starts zeroed, so the name is terminated even if it was
  // cut.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "LOCALHOST";
  return computer_name_of(buf);
}

std::optional<std::string> reverse_lookup(const std::string& ip) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail; by default the call would hand back the
  // address as text. The lookup may block on the network.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return std::nullopt;
  return std::string(host);
}

std::optional<std::string> resolve_ipv4(const std::string& host) {
  if (host.empty()) return std::nullopt;
  in_addr a{};
  // An address in dotted form is returned without a lookup. For a name, the first IPv4 result is
  // taken, and the call may block.
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return ip_text(a);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  const std::string out = ip_text(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr);
  ::freeaddrinfo(res);
  return out;
}

namespace {
// Calls f for each IPv4 address of an interface that is up. The list is freed at the end, so f
// must copy what it wants to keep from the entry. If the list cannot be read, f is not called.
template <class F>
void for_each_ipv4(F f) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    // Interfaces without an address are listed with a null ifa_addr, hence the test before the
    // family is read.
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !(p->ifa_flags & IFF_UP)) continue;
    f(*p, ip_text(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr));
  }
  ::freeifaddrs(list);
}
}  // namespace

std::vector<std::string> local_ipv4_addresses() {
  std::vector<std::string> out, loop;
  for_each_ipv4([&](const ifaddrs& i, const std::string& ip) {
    (i.ifa_flags & IFF_LOOPBACK ? loop : out).push_back(ip);
  });
  // Loopback addresses go last, so the first element is a network address whenever there is one.
  out.insert(out.end(), loop.begin(), loop.end());
  return out;
}

std::optional<std::string> first_point_to_point_ipv4() {
  std::optional<std::string> found;
  for_each_ipv4([&](const ifaddrs& i, const std::string& ip) {
    // The walk cannot be ended early, so the test of found is what keeps the first match.
    if (!found && (i.ifa_flags & IFF_POINTOPOINT)) found = ip;
  });
  return found;
}

// Looks the address up in the kernel's neighbour table and sends nothing itself. Only hosts on a
// directly attached network that this machine has lately dealt with are listed; for others the
// result is nullopt.
std::optional<std::array<uint8_t, 6>> peer_mac_address(const std::string& ip) {
  std::ifstream arp("/proc/net/arp");
  std::string line;
  std::getline(arp, line);  // heading
  while (std::getline(arp, line)) {
    std::istringstream ss(line);
    std::string addr, hwtype, flags, mac;
    if (!(ss >> addr >> hwtype >> flags >> mac)) continue;
    if (addr != ip) continue;
    std::array<uint8_t, 6> m{};
    unsigned v[6];
    if (std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
      return std::nullopt;
    // An entry whose hardware address is not resolved is listed with all zeros, so that counts as
    // not known.
    bool zero = true;
    for (int i = 0; i < 6; ++i) {
      m[size_t(i)] = uint8_t(v[i]);
      zero = zero && v[i] == 0;
    }
    if (zero) return std::nullopt;
    return m;
  }
  return std::nullopt;
}

}  // namespace plat::net
