// TCP sockets in the Winsock manner: plain blocking calls, or asynchronous
// sockets whose notifications (FD_READ, FD_WRITE, FD_ACCEPT, FD_CONNECT,
// FD_CLOSE) arrive as window messages on the thread that owns the window, as
// WSAAsyncSelect delivers them: wParam the socket's id, lParam the event in
// the low 16 bits and the error code in the high 16 bits. Error codes are the
// Winsock numbers, because the system logs and compares them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"

namespace plat::net {

constexpr uint32_t FD_READ = 0x01;
constexpr uint32_t FD_WRITE = 0x02;
constexpr uint32_t FD_OOB = 0x04;
constexpr uint32_t FD_ACCEPT = 0x08;
constexpr uint32_t FD_CONNECT = 0x10;
constexpr uint32_t FD_CLOSE = 0x20;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;

// The listen backlog that asks for the system's maximum (Winsock's SOMAXCONN).
constexpr int kMaxListenBacklog = 0x7fffffff;

// Keep-alive settings of a connected socket (Winsock's SO_KEEPALIVE with
// SIO_KEEPALIVE_VALS): after idle_ms without traffic the stack probes the
// peer every interval_ms, and `probes` probes left unanswered end the
// connection. Data the peer leaves unacknowledged for the same total time
// ends it too, so a dead peer is found whether the link is idle or busy.
struct KeepAlive {
  uint32_t idle_ms = 0;
  uint32_t interval_ms = 0;
  int probes = 0;
};

inline uint32_t select_event(LParam l) { return uint32_t(l) & 0xFFFF; }
inline int select_error(LParam l) { return int((uint32_t(l) >> 16) & 0xFFFF); }

// A TCP socket. Moved, never copied; closing (or destroying) it cancels its
// notifications before the descriptor is released, so no message about it
// can arrive for another socket later. Ids are never 0 and not reused.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& o) noexcept;
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new IPv4 TCP socket; nullopt when the system has none to give.
  static std::optional<Socket> tcp();

  bool valid() const { return fd_ >= 0; }
  uint32_t id() const { return id_; }
  // The Winsock code of the last failed call on this socket.
  int last_error() const { return error_; }

  // ip "" or "0.0.0.0" binds every interface. Port 0 picks a free one.
  // bind and connect take a port through $VQL_ROOT/platform.ini [Ports]
  // ("9002=41234": the system's port 9002 is host port 41234 here).
  bool bind(const std::string& ip, uint16_t port);
  bool listen(int backlog = 5);
  // The next waiting connection; nullopt with WSAEWOULDBLOCK when none waits
  // on an asynchronous socket. The new socket is blocking and unselected.
  std::optional<Socket> accept();
  // An asynchronous socket answers false with WSAEWOULDBLOCK and reports the
  // outcome with FD_CONNECT.
  bool connect(const std::string& ip, uint16_t port);
  // Bytes sent (possibly fewer than n), or -1 (WSAEWOULDBLOCK when an
  // asynchronous socket's buffer is full: FD_WRITE follows when it drains).
  int send(const void* data, int n);
  // Bytes received, 0 when the peer closed, or -1.
  int recv(void* buf, int n);
  // Bytes that recv would return now without waiting.
  int available() const;
  bool shutdown_send();
  void close();
  // Closes a connection with a reset (SO_LINGER 0) instead of the orderly
  // end: the peer's next send fails at once rather than being taken by the
  // stack and dropped, and nothing of the connection lingers.
  void abort();

  // WSAAsyncSelect: notifications of `events` to window h as message msg;
  // events 0 cancels. Makes the socket non-blocking.
  bool async_select(Hwnd h, uint32_t msg, uint32_t events);

  bool set_nonblocking(bool on);
  bool set_no_delay(bool on);
  bool set_send_buffer(int bytes);
  bool set_receive_timeout(uint32_t ms);  // blocking sockets only
  bool set_reuse_address(bool on);
  // Keep-alive on with these settings (times rounded up to whole seconds);
  // the connection then ends with WSAETIMEDOUT when the peer is gone.
  bool set_keep_alive(const KeepAlive& k);
  // The settings in force; nullopt when keep-alive is off.
  std::optional<KeepAlive> keep_alive() const;

  std::string peer_ip() const;
  uint16_t peer_port() const;
  std::string local_ip() const;
  uint16_t local_port() const;

 private:
  void set_error_from_errno();
  bool selected_any() const { return selected_; }
  int fd_ = -1;
  uint32_t id_ = 0;
  int error_ = 0;
  bool selected_ = false;
};

// The local ports of this process's listening TCP sockets (its rows of the
// system's listener table), in the order they began listening; a socket
// leaves the list when it closes.
std::vector<uint16_t> listening_ports();

// The computer's name: its host name up to the first dot, in upper case,
// at most 15 bytes in code page 936 (the system's records and its wire
// field hold no more), cut at a whole character.
std::string computer_name();
// The computer name a host name gives, as above.
std::string computer_name_of(std::string_view host_name);
// A dotted IPv4 text for a host name or a dotted text; nullopt when unknown.
std::optional<std::string> resolve_ipv4(const std::string& host);
// The host name that a reverse look-up of a dotted IPv4 text gives; nullopt
// when the address has no name.
std::optional<std::string> reverse_lookup(const std::string& ip);
// The IPv4 addresses of the machine's interfaces that are up, loopback last.
std::vector<std::string> local_ipv4_addresses();
// The IPv4 address of the first point-to-point (dial-up) interface that is up.
std::optional<std::string> first_point_to_point_ipv4();
// The hardware address of a peer on the local network, from the neighbour
// table; nullopt when it is not known (a peer behind a router, or loopback).
std::optional<std::array<uint8_t, 6>> peer_mac_address(const std::string& ip);

// The adapter address a peer reports for itself when asked by a NetBIOS
// node-status query (UDP, port 137 unless another is given), waiting at most
// timeout_ms of real time; nullopt when nothing answers in time, the answer
// is malformed, or it carries no address (all zero).
std::optional<std::array<uint8_t, 6>> netbios_adapter_address(const std::string& ip, uint32_t timeout_ms,
                                                              uint16_t port = 137);
// The adapter address in a node-status answer to the query numbered id (a
// whole UDP datagram of n bytes), every length checked against the datagram;
// nullopt for anything else, or for an all-zero address.
std::optional<std::array<uint8_t, 6>> netbios_parse_node_status(const uint8_t* p, size_t n, uint16_t id);

}  // namespace plat::net
