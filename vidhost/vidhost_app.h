// The server's one application object: the listening socket, the sixteen
// client slots with their buffers (allocated once at start-up and reused by
// every connection), the channel table, the option records, the worker thread
// and the options. Internal to the library.
//
// Threads and locks: the exports and the socket notifications run on the
// thread that loaded the library (the recorder's main thread); the card
// intake exports on the encoder board's service threads; parsing and sending
// on the worker. A slot's mutex guards the slot (its socket, flags and
// buffers); the application's mutex guards the channel table, the option
// records, the host window and the picture buffers. A thread that holds the
// application's mutex never takes a slot's mutex.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "vidhost/byte_ring.h"
#include "vidhost/client_parser.h"
#include "vidhost/vidhost.h"

namespace vidhost {

constexpr int kSlots = 16;
// How many places one peer address may hold before viewing (not logged in,
// or logged in without a channel) once every place is taken: past that, its
// own oldest gives way to its new connection.
constexpr int kMaxPlacesBeforeViewing = 4;
// Connections accepted per notice of the listening socket.
constexpr int kAcceptsPerNotice = 64;
constexpr int kChannels = 16;
constexpr uint32_t kReceiveRingSize = 409600;
constexpr uint32_t kTalkRingSize = 524289;
constexpr uint32_t kAudioRingSize = 524289;
constexpr uint32_t kSendRingSize = 40960;
constexpr uint32_t kFrameBufferSize = 331776;
constexpr uint32_t kAssemblySize = 4096;
constexpr uint32_t kSocketBufferSize = 4096;
constexpr uint32_t kChannelPictureBufferSize = 1087488;
constexpr int kTalkerNone = -1;
constexpr int kTalkerHost = 99;

// Messages of the server's own window (socket notifications).
constexpr uint32_t WM_VIDHOST_LISTEN_SOCKET = plat::WM_USER + 101;
constexpr uint32_t WM_VIDHOST_CLIENT_SOCKET = plat::WM_USER + 102;

struct ChannelEntry {
  bool enabled = false;
  uint16_t card = 0;
  uint16_t channel = 0;
  char title[50] = {};  // code page 936, as the link carries it; NUL-ended
};

struct PictureBufferInfo {
  std::unique_ptr<uint8_t[]> buffer;  // kChannelPictureBufferSize, kind 6 only
  std::array<uint32_t, 25> lengths{};
  uint8_t stored = 0;
  uint32_t key_serial = 0;
};

struct ClientSlot {
  std::mutex mu;
  int index = 0;
  bool built = false;  // buffers allocated at start-up
  bool in_use = false;
  plat::net::Socket socket;
  bool alive = false;
  std::string peer_address;
  // The order of accepted connections: the oldest gives way first.
  uint64_t accept_serial = 0;
  plat::WallTime connect_time{};
  // The connect time on the monotonic clock: the time limit and the login
  // deadline count from it.
  plat::SteadyTime connect_monotonic{};
  // May open the channel's lock by remote switch (set by the login check).
  bool unlock_right = false;
  uint32_t last_tick = 0;
  ParserState parser;
  std::unique_ptr<uint8_t[]> packet_buffer;  // kPacketBufferSize
  ByteRing talk_ring;
  std::string user_name;
  bool logged_in = false;
  bool verified = false;
  std::array<uint8_t, 512> challenge_source{};
  int32_t channel = -1;
  uint32_t video_rights = 0;
  uint32_t audio_rights = 0;
  uint32_t time_limit = 0;
  int32_t key_interval = 8;
  int32_t data_rate = 0;
  int32_t quality = 75;
  int32_t width = 384, height = 288;
  void* compressor = nullptr;  // the MPEG-4 V2 compressor (picture recompression)
  bool sequence_started = false;
  bool compressor_to_free = false;
  int32_t codec_state_size = 120;
  std::array<uint8_t, 120> codec_state{};
  ByteRing receive_ring;
  uint32_t compressed_count = 0, sent_count = 0;
  std::array<std::unique_ptr<uint8_t[]>, 2> frame_buffers;  // kFrameBufferSize each
  std::array<uint32_t, 2> send_position{}, send_length{};
  int32_t speech_block = 0;
  ByteRing audio_ring;
  uint8_t speech_packing = 0;
  ByteRing send_ring;
  bool closing = false;
  bool split_mode = false;
  bool speech_on = false;
  uint16_t speech_threshold = 512;
  uint16_t split_size = 1024;
  uint32_t bandwidth = 0;
  uint16_t tick_interval = 20;
  uint16_t tick_budget = 4096;
  bool scramble = false;
  uint8_t channel_kind = 2;
  uint8_t next_picture = 0;
  uint32_t key_serial_seen = 0;
  std::unique_ptr<uint8_t[]> assembly;  // kAssemblySize
  bool light_switched = false;
  bool recompress = false;
  std::array<uint8_t, kSocketBufferSize> receive_buffer{};
  // Bytes wait in the socket because the receive ring was full; the worker
  // asks for them again once it has made room.
  bool read_waiting = false;
  // Sending: the unsent end of a SplitPacket or AudioPacket that the socket
  // took in part, assembly[pending_begin, pending_end), goes out before any
  // other byte; tick_left is what is left of the current tick's budget.
  uint32_t pending_begin = 0, pending_end = 0;
  uint16_t tick_left = 0;

  // Back to the start values of a fresh connection (buffers kept).
  void reset_for_connection();
};

struct ServerOptions {
  bool registry = false;
  std::string registry_server = "ERROR";
  bool encrypt = false;
  bool recompress = true;
  uint16_t port = 1999;
};

class VidhostApp {
 public:
  std::mutex mu;  // channel table, option records, host window, picture buffers
  plat::Hwnd status_window = 0;  // the server's own window (socket notifications)
  plat::ThreadId owner_thread = 0;
  plat::net::Socket listen_socket;
  std::array<ClientSlot, kSlots> slots;
  std::array<ChannelEntry, kChannels> channels;
  std::atomic<plat::Hwnd> host_window{0};
  std::atomic<bool> running{false};
  std::array<VideoOptionRecord, kChannels> options{};
  std::thread worker;
  std::atomic<bool> worker_stop{false};
  std::mutex worker_mu;
  std::condition_variable_any worker_cv;
  std::atomic<int> talker{kTalkerNone};
  std::atomic<bool> initialised{false};
  std::atomic<int> last_socket_error{0};
  std::array<PictureBufferInfo, kChannels> pictures;
  ServerOptions opts;
  plat::net::Socket registration_socket;
  uint64_t accept_serial = 0;  // the window thread's count of accepted connections
};

VidhostApp& app();

// Library start-up and end (library load and unload).
void library_startup();
void library_end();
// The shared library starts the server at the first export call.
void set_start_on_first_call(bool on);
void start_if_first_call();
void end_if_started();

// The options in "C:\Vql-Video\VQLSystem.ini", section "VidHost".
ServerOptions read_server_options();

// The port the server listens on (its ini key "Port" picks it; 0 takes a free
// one), 0 while not listening.
uint16_t listening_port();

// Log: lines "%d-%02d-%02d %02d:%02d:%02d %s" kept for the status window.
void log_text(int number);
void log_text_with(int number, const std::string& arg);
void log_line(const std::string& text);
std::vector<std::string> log_lines();
void clear_log();
// The server's texts by number (English).
std::string text(int number);

// Posts to the host window when it is a window at that moment.
void post_to_host(uint32_t message, plat::WParam w, plat::LParam l);

// Socket side (main thread).
bool start_listening();
void on_listen_notification(plat::WParam w, plat::LParam l);
void on_client_notification(plat::WParam w, plat::LParam l);

// Worker.
void start_worker();
void stop_worker();

// Closes the listening socket, every slot's socket and the registration
// socket without releasing the slots and without posting to the host (the
// server's stop). A slot that talks gives up the talk-back channel.
void close_server_sockets();

// Session operations on a slot whose mutex the caller holds.
void disconnect_client(ClientSlot& s);
void drop_client(ClientSlot& s);
bool queue_packet(ClientSlot& s, const uint8_t* bytes, uint32_t length);
bool send_text(ClientSlot& s, int number);
int flush_send_ring(ClientSlot& s, int budget);
void serve_slot(ClientSlot& s);

// Net channel (0-based) of (card, channel), or -1.
int net_channel_of(int card, int channel);
// Index of the option record and picture buffer of (card, channel), or -1.
inline int record_index(int card, int channel) {
  if (card < 1 || card > 4 || channel < 1 || channel > 4) return -1;
  return (card - 1) * 4 + (channel - 1);
}

// A copy of net channel c's table entry and of its option record, taken
// under the application's mutex. record is -1 and option empty when the
// entry names no card channel; a c outside the table gives an empty entry.
struct ChannelLook {
  ChannelEntry entry;
  int record = -1;
  VideoOptionRecord option{};
};
ChannelLook look_up_channel(int c);

}  // namespace vidhost
