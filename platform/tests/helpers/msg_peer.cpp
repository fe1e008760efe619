// A second process for the message, timer and instance-lock tests. It speaks
// on stdout, one line per event, and takes its part from argv:
//   owner <class> <title>   registers a window and runs the message loop:
//                           prints "ready <hwnd>", then "msg <message> <w> <l>"
//                           per message; answers WM_RECORDER_NOTIFY (1325, 4,
//                           hwnd) by posting (1325, 4, 1) back to hwnd; sends
//                           are answered with 2w+1; WM_USER+3 blocks until a
//                           line comes on stdin; WM_CLOSE ends the loop.
//   foreign <socket> <hwnd> <uid>
//                           becomes <uid> (unless "same"), connects to the
//                           socket, posts WM_USER+77 to hwnd and waits for the
//                           greeting: exit 1 accepted, 0 refused, 3 could not
//                           even connect, 2 no answer.
//   alloc <n>               registers and destroys n windows, prints handles.
//   post <class> <message> <w>
//                           finds the window, posts (message, w, its pid) and
//                           ends at once: exit 0 when the post was accepted.
//   find <class> <title>    prints the handle find_window gives ("-" for an
//                           empty text) and the window's title.
//   lock-try <name>         exit 0 when the instance lock was had, else 1.
//   lock-hold <name> <self> takes the lock, starts "<self> lock-wait" (which
//                           waits for end of stdin), prints "child <pid>" and
//                           exits, leaving the child running.
//   lock-wait               reads stdin to its end.
#include <poll.h>
#include <spawn.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/messages.h"
#include "platform/messages_internal.h"
#include "platform/program_start.h"

extern char** environ;

namespace {

constexpr uint32_t kRecorderNotify = 1325;

int owner(const char* cls, const char* title) {
  plat::Hwnd self = 0;
  self = plat::create_window(cls, title, [&](const plat::Msg& m) -> plat::LResult {
    std::printf("msg %u %llu %lld\n", m.message, static_cast<unsigned long long>(m.wparam),
                static_cast<long long>(m.lparam));
    std::fflush(stdout);
    if (m.message == kRecorderNotify && m.wparam == 4) {
      plat::post_message(static_cast<plat::Hwnd>(m.lparam), kRecorderNotify, 4, 1);
    } else if (m.message == plat::WM_USER + 4) {
      // Sends back to the window that is waiting for this answer.
      auto back = plat::send_message(static_cast<plat::Hwnd>(m.wparam), plat::WM_USER + 5, 7, 0, 10000);
      return back ? *back + 100 : -1;
    } else if (m.message == plat::WM_USER + 3) {
      std::string go;
      std::getline(std::cin, go);
    } else if (m.message == plat::WM_CLOSE) {
      plat::destroy_window(self);
      plat::post_quit_message(0);
    }
    return static_cast<plat::LResult>(m.wparam * 2 + 1);
  });
  if (!self) return 2;
  std::printf("ready %u\n", self);
  std::fflush(stdout);
  return plat::run_message_loop();
}

int foreign(const char* sock, const char* hwnd, const char* uid) {
  if (std::strcmp(uid, "same") != 0) {
    const int id = std::atoi(uid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return 4;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
  plat::msgdetail::Frame hello;
  hello.kind = plat::msgdetail::kHello;
  plat::msgdetail::Frame post;
  post.kind = plat::msgdetail::kPost;
  post.hwnd = static_cast<uint32_t>(std::strtoul(hwnd, nullptr, 10));
  post.message = plat::WM_USER + 77;
  ::send(fd, &hello, sizeof hello, MSG_NOSIGNAL);
  ::send(fd, &post, sizeof post, MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return 2;
  plat::msgdetail::Frame reply;
  ssize_t n = ::recv(fd, &reply, sizeof reply, 0);
  if (n == static_cast<ssize_t>(sizeof reply) && reply.kind == plat::msgdetail::kHelloOk) return 1;
  return 0;
}

int alloc(int n) {
  for (int i = 0; i < n; ++i) {
    plat::Hwnd h = plat::create_window("Alloc", "", nullptr);
    std::printf("%u\n", h);
    plat::destroy_window(h);
  }
  std::fflush(stdout);
  return 0;
}

int lock_hold(const char* name, const char* self) {
  if (plat::acquire_instance_lock(name) != plat::InstanceLock::kTaken) return 1;
  const char* argv[] = {self, "lock-wait", nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 2;
  std::printf("child %d\n", static_cast<int>(pid));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "owner" && argc == 4) return owner(argv[2], argv[3]);
  if (cmd == "foreign" && argc == 5) return foreign(argv[2], argv[3], argv[4]);
  if (cmd == "alloc" && argc == 3) return alloc(std::atoi(argv[2]));
  if (cmd == "post" && argc == 5) {
    plat::Hwnd h = plat::find_window(argv[2], "");
    return plat::post_message(h, static_cast<uint32_t>(std::atoi(argv[3])),
                              std::strtoull(argv[4], nullptr, 10), ::getpid())
               ? 0
               : 1;
  }
  if (cmd == "find" && argc == 4) {
    auto arg = [](const char* a) { return std::strcmp(a, "-") == 0 ? "" : a; };
    plat::Hwnd h = plat::find_window(arg(argv[2]), arg(argv[3]));
    std::printf("%u %s\n", h, plat::window_title(h).value_or("").c_str());
    return 0;
  }
  if (cmd == "lock-try" && argc == 3) {
    switch (plat::acquire_instance_lock(argv[2])) {
      case plat::InstanceLock::kTaken: return 0;
      case plat::InstanceLock::kHeld: return 1;
      case plat::InstanceLock::kUnavailable: return 3;
    }
  }
  if (cmd == "lock-hold" && argc == 4) return lock_hold(argv[2], argv[3]);
  if (cmd == "lock-wait") {
    std::string s;
    while (std::getline(std::cin, s)) {
    }
    return 0;
  }
  std::fprintf(stderr, "usage: msg-peer owner|foreign|alloc|lock-try|lock-hold|lock-wait ...\n");
  return 64;
}
