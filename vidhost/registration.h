// Registration of the recorder's dial-up address: while registration is on,
// the server reports the IPv4 address of its dial-up (point-to-point) link and
// the computer's name to a registration server on TCP 2201, one
// RegistrationPacket per library run, retried on the status window's 30-second
// timer until the server has answered once.
//
// All of it runs on the thread that owns the server's window: the socket's
// notifications arrive there as WM_VIDHOST_REGISTRATION_SOCKET.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/messages.h"

namespace vidhost::registration {

constexpr uint16_t kRegistrationPort = 2201;
constexpr uint32_t WM_VIDHOST_REGISTRATION_SOCKET = plat::WM_USER + 103;
constexpr size_t kPacketSize = 68;
constexpr int kReplyRoom = 4096;

enum State : uint8_t { kToDo = 1, kAnswered = 2, kConnecting = 3 };

// The packet: "LOGINIP" and a NUL, the computer name (20 bytes) and the
// dial-up address (20 bytes), each NUL-padded, and 20 zero bytes.
std::array<uint8_t, kPacketSize> build_packet(const std::string& computer_name, const std::string& address);

// The registration server's address: the configured text when it is a dotted
// IPv4 address, else the deployment's default ($VQL_ROOT/platform.ini
// [VidHost] DefaultRegistryServer), which is the loopback address unless set.
std::string server_address(const std::string& configured);
bool is_dotted_ipv4(const std::string& s);

// The IPv4 address of the first dial-up link, or "" when there is none.
std::string dial_up_address();

// A registration attempt (at start-up and on each timer tick while
// registration is on): true when it is under way or nothing was to be done.
bool start_registration();
// What of the registration server's reply goes to the log after text 23: the
// text from byte 8 up to a NUL, within the bytes received, shown from code
// page 936; nothing for a reply of 8 bytes or fewer.
std::optional<std::string> reply_text(std::string_view received);
void on_socket_notification(plat::WParam w, plat::LParam l);

State state();
// Back to the start of a library run (state 1, no socket).
void reset();
// The port the registration server listens on: 2201; tests point it elsewhere.
void set_server_port(uint16_t port);
std::string sent_address();
// Where the dial-up address comes from: the platform's first point-to-point
// interface, unless a test puts another source in (an empty one restores it).
void set_dial_up_source(std::function<std::optional<std::string>()> source);

}  // namespace vidhost::registration
