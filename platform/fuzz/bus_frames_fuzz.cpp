// Fuzz target of the message bus's frames: the input, cut into frames, goes
// over a connection of our own to this process's bus socket, as a local peer
// may send anything. The bus thread reads and answers them; a posted frame
// sent last on a second connection marks the end of each input.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fuzz/fuzz_root.h"
#include "platform/messages.h"
#include "platform/messages_internal.h"

namespace {

std::string own_socket() {
  const std::string prefix = "p" + std::to_string(::getpid()) + "-";
  for (const auto& e : std::filesystem::directory_iterator(fuzzroot::root() / "run")) {
    const std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".sock") return e.path().string();
  }
  return {};
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using plat::msgdetail::Frame;
  static plat::Hwnd own = 0;
  static std::string sock;
  if (!own) {
    fuzzroot::make();
    own = plat::create_window("FuzzOwn", "own", [](const plat::Msg& m) -> plat::LResult { return m.message; });
    plat::post_message(own, plat::WM_USER, 0, 0);  // starts the bus
    plat::find_window("none", "none");
    sock = own_socket();
    if (sock.empty()) std::abort();
  }
  const int fd = connect_to(sock);
  if (fd < 0) return 0;
  // Frames of the input; the first bytes of each take our window's handle
  // when the input asks, so that posts and sends reach a real window.
  for (size_t at = 0; at < size; at += sizeof(Frame)) {
    Frame f;
    std::memcpy(&f, data + at, std::min(sizeof f, size - at));
    if (f.pad & 1) {
      f.magic = plat::msgdetail::kFrameMagic;
      f.version = plat::msgdetail::kFrameVersion;
      f.hwnd = own;
    }
    const size_t n = at + sizeof f <= size ? sizeof f : size - at;
    if (::send(fd, &f, n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
  }
  // The end mark, and the messages that came, taken from our queue.
  const int mark = connect_to(sock);
  if (mark >= 0) {
    Frame hello;
    hello.kind = plat::msgdetail::kHello;
    Frame post;
    post.kind = plat::msgdetail::kPost;
    post.hwnd = own;
    post.message = plat::WM_USER + 99;
    ::send(mark, &hello, sizeof hello, MSG_NOSIGNAL);
    ::send(mark, &post, sizeof post, MSG_NOSIGNAL);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    plat::Msg m;
    while (std::chrono::steady_clock::now() < end) {
      if (!plat::peek_message(m, 10)) continue;
      plat::dispatch_message(m);
      if (m.message == plat::WM_USER + 99) break;
    }
    ::close(mark);
  }
  ::close(fd);
  return 0;
}
