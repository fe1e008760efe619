// The remote video client's logic: one connection to a recorder's video
// server, the packets it brings, the picture shown, sound both ways, the
// recording of the viewed channel, the address look-up, the second server
// kind, the settings and the commands of the main window's menus. Plain C++
// over platform/: the main window is a platform window (class
// "KZ Video_Client") whose messages carry the socket notifications and
// timers; what the window shows is the ViewModel; dialogs come through
// ClientDialogs. Everything runs on the thread that made the client.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "remoteview/app/dialogs.h"
#include "remoteview/app/launch_line.h"
#include "remoteview/app/settings.h"
#include "remoteview/app/view_model.h"
#include "remoteview/link/packet_parser.h"
#include "remoteview/media/display.h"
#include "remoteview/media/recording.h"
#include "remoteview/media/speech.h"
#include "vidhost/vidlink/video_link.h"
#include "platform/msgbox.h"
#include "platform/files.h"

namespace plat {
class WaveOut;
class WaveIn;
}  // namespace plat

namespace remoteview {

constexpr const char* kWindowClass = "KZ Video_Client";
constexpr const char* kFullWindowClass = "KZ Video_Client FULL";
constexpr uint32_t ReloginMessage = 2222;
constexpr uint32_t RavClientMessage = 1935;
constexpr uint16_t VideoLinkPort = 1999;
constexpr uint16_t LookupPort = 2202;
// Left to this system: where the client connects and looks up when nothing
// else is said.
constexpr const char* kDefaultServerAddress = "127.0.0.1";
constexpr const char* kBuiltinLookupServer = "127.0.0.1";

// Private messages of the main window.
constexpr uint32_t WM_RV_VIDEO_SOCKET = plat::WM_USER + 301;
constexpr uint32_t WM_RV_LOOKUP_SOCKET = plat::WM_USER + 302;
constexpr uint32_t WM_RV_TALK_BUFFER = plat::WM_USER + 303;   // a filled talk buffer waits
constexpr uint32_t WM_RV_PLAY_DONE = plat::WM_USER + 304;     // an output buffer was played
constexpr uint32_t WM_RV_PARSE_MORE = plat::WM_USER + 305;    // the receive ring holds packets still to parse
constexpr uint32_t WM_RV_RECORD_FAILED = plat::WM_USER + 306; // a recording file could not be made: say so

// What a server can make the client keep, whatever it sends: entries of the
// state dialog (the oldest go first), and the size of a file it sends after
// a granted request (besides the free space of the drive).
constexpr size_t kMaxStateEntries = 1000;
constexpr uint32_t kMaxFetchedFile = 16u << 20;

// Timers of the main window.
enum TimerId : uint32_t { kLinkTimer = 1, kReLinkTimer = 2, kCheckRelinkTimer = 3, kTimer1 = 4, kXgTimer = 5 };

struct ClientState {
  std::string server_address = kDefaultServerAddress;
  std::string host_name, lookup_name, server_name;
  // What the window logs in with, kept in memory for the whole run (never
  // written anywhere): its own reconnects log in with it.
  std::string user, password;
  int camera = 1;
  int picture_width = 384, picture_height = 288;
  int size_tag = 2;
  std::string camera_name;
  bool verified = false;
  // Reconnection goes on until the user ends the link: set when a connection
  // was verified, cleared by the user's disconnect and by the server's notice.
  bool keep_trying = false;
  bool scramble = false;
  bool connecting = false;
  bool first_entry = false;
  bool user_disconnect = false;
  bool frame_number_mode = false, new_frame_number = false;
  uint32_t frame_number = 0;
  bool file_receiving = false;
  bool file_granted = false;  // the server granted the last MsgGetFile
  bool file_requested = false;  // a MsgGetFile of this client awaits its reply
  uint8_t requested_file_kind = 0;
  uint32_t file_size = 0, file_written = 0;  // of the transfer being received
  bool talk_requested = false;  // a MsgTalkStart of this client awaits its reply
  bool awaiting_param = false;  // connected, the first VideoParamPacket not come yet
  plat::SteadyTime last_data_time{}, connected_time{};
  int retries = 0, consecutive_retries = 0, longest_run = 0;
  bool connected_once = false;
  bool closing = false;
  bool link_timer_on = false;
  bool keep_login = false;  // "保存口令(&S)"
  // A login went out while "保存口令(&S)" was not ticked: the login dialog
  // then shows its fields empty (the name and password stay in memory for
  // the window's own reconnects).
  bool login_fields_forgotten = false;
};

class RemoteClient : public ParserEvents {
 public:
  explicit RemoteClient(ClientDialogs& dialogs);
  ~RemoteClient() override;
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  plat::Hwnd window() const { return window_; }
  ViewModel& model() { return model_; }
  ClientState& state() { return st_; }
  Options& options() { return opts_; }
  const LaunchFlags& launch() const { return launch_; }
  Display& display() { return display_; }
  Speech& speech() { return speech_; }
  Recorder& recorder() { return recorder_; }
  // Called after every change of the model.
  void set_listener(std::function<void()> fn) { listener_ = std::move(fn); }

  // Program start: the first show with the launch line's words (without the
  // program name), and the first activation.
  void first_show(const std::vector<std::string>& args);
  void first_activation();
  // Window close.
  void close();
  // The picture area's size in pixels.
  void resize_picture_area(int width, int height);
  // The full-screen window's panel size, while it is shown.
  void resize_full_screen_area(int width, int height);
  // The window pictures are drawn into: the full-screen window while it is
  // shown (class "KZ Video_Client FULL"), else the main window.
  plat::Hwnd picture_window() const { return full_window_ != 0 ? full_window_ : window_; }

  // Connection.
  void connect_server();
  void disconnect_server();
  bool socket_open() const { return video_open_; }
  // True while the receive ring is full and the rest of the stream waits in
  // the socket for a parse that a handler holds.
  bool reading_held() const { return read_held_; }
  // A menu command by its item id (view_model.h).
  void command(const std::string& id);
  // The server dialog and what follows it.
  void server_command();

  // ParserEvents.
  void log(std::string_view line) override;
  void info(std::string_view line) override;
  void packet_status(std::string_view text) override;
  void data_arrived() override;
  void video_frame(uint32_t kind, const uint8_t* data, uint32_t length) override;
  void video_param(const uint8_t* packet88) override;
  void audio(uint32_t kind, const uint8_t* payload, uint32_t length) override;
  void dislink() override;
  void frame_number(uint32_t number) override;
  void message(const uint8_t* packet156) override;
  void auth_challenge(const uint8_t* packet, uint32_t total) override;
  void file_block(const uint8_t* head24, const uint8_t* data, uint32_t n) override;
  void unknown_run_too_long() override;
  bool closing() override { return st_.closing; }

  // The application's error line: date, time and the message.
  void app_exception(const std::string& what);

  // Look-up (address by registered name).
  void start_lookup(const std::string& name);
  // Restarts the look-up socket with the address and port it last had.
  void restart_lookup();
  bool lookup_mode() const { return lookup_mode_; }

  // Patrol.
  std::vector<PatrolRow>& patrol_rows() { return patrol_; }
  bool patrol_recording() const { return patrol_active_ >= 0; }

  // Recording.
  bool recording() const { return recording_on_; }
  void start_recording();
  void stop_recording();

  // The second server kind.
  bool sdk_linked() const { return sdk_linked_; }

  // The port the video link connects to (1999 unless a test says otherwise)
  // and the look-up port used when a row names none.
  void set_server_port(uint16_t port) { server_port_ = port; }
  void set_default_lookup_port(uint16_t port) { default_lookup_port_ = port; }
  bool timer_on(uint32_t id) const { return id < timers_.size() && timers_[id]; }

 private:
  plat::LResult window_proc(const plat::Msg& m);
  void set_timer_state(uint32_t id, bool on);
  void changed();
  void append_log(std::string_view text);  // appends to the last line
  void set_item(const std::string& id, std::optional<bool> enabled, std::optional<bool> visible = std::nullopt,
                std::optional<std::string> caption = std::nullopt, std::optional<bool> checked = std::nullopt);
  MenuState& item(const std::string& id) { return model_.menu[id]; }
  void build_menu();
  void set_window_visible();
  void reset_camera_menu(int mode);
  void fit_video_area();
  void set_caption_and_labels();

  // Link.
  void on_video_socket(plat::LParam l);
  void on_connect_event(int error);
  void on_read_event();
  void on_disconnect_event();
  void on_socket_error(int kind, int code);
  // A link that cannot be trusted: ended, and reconnected while the
  // reconnection goes on (not the user's end of it).
  void relink_after_fault();
  bool send_bytes(const uint8_t* p, size_t n);
  bool send_message(uint16_t code, uint8_t flag = 0, uint8_t sub = 0, uint16_t w0 = 0, uint16_t w1 = 0);
  void send_login();
  void send_channel_request(bool stop);
  bool require_connection();  // "TCP未连接中!" when not connected
  void on_timer(uint32_t id);
  void link_tick();
  void relink_tick();
  void check_relink_tick();
  void timer1_tick();
  void handle_channel_entry(const vidlink::MessagePacket& m);
  void handle_server_kind(const vidlink::MessagePacket& m);
  void handle_client_list(const vidlink::MessagePacket& m);
  void relogin();
  // The login dialog over the window, filled with what the window logs in
  // with; on "确定" the typed name and password are what it logs in with.
  bool ask_login();

  // Speech.
  void listen_command();
  void talk_command();
  void server_sound_command();
  void talk_compress_command(int codec);
  void stop_talk_compress();
  bool start_listening();
  void stop_listening();
  int start_talk_input();
  void stop_talk_input();
  void on_talk_buffer();
  void fill_output();

  // Recording.
  void create_recording();
  void rotation_check();
  void say_record_failed();

  // Pictures: shown (decoded, recorded, drawn), or kept back while the
  // client catches up after a handler held the parse.
  void show_picture(uint32_t kind, const uint8_t* data, uint32_t length);
  void keep_back_picture(uint32_t kind, const uint8_t* data, uint32_t length);
  void finish_catch_up();
  void end_catch_up();

  // Look-up.
  void on_lookup_socket(plat::LParam l);
  void open_lookup_row(size_t row);
  void next_lookup_server();
  void handle_lookup_answer();
  void lookup_timeout_check();

  // Second server kind.
  void init_and_link_sdk(const std::string& address, int channel);
  void unlink_sdk();

  // Commands of the dialogs around the connection.
  void picture_size_command(int tag);
  void camera_command(int camera);
  void compression_command();
  void login_command();
  void layout_command(bool status_bar);
  void patrol_start();
  void patrol_stop();
  void patrol_tick();
  void fetch_command();
  void state_command();
  void send_sizes_command();
  void light_command();
  void lock_command();
  void even_rate_command();
  void full_screen_command();
  void diagnostic_command(const std::string& id);

  ClientDialogs& dialogs_;
  std::array<bool, 6> timers_{};
  uint16_t server_port_ = 0;
  uint16_t default_lookup_port_ = LookupPort;
  plat::Hwnd window_ = 0;
  ViewModel model_;
  std::function<void()> listener_;
  ClientState st_;
  Options opts_;
  LaunchFlags launch_;
  bool server_dialog_at_activation_ = false;
  plat::Hwnd full_window_ = 0;
  int area_width_ = 0, area_height_ = 0;  // the main window's picture area

  plat::net::Socket video_;
  bool video_open_ = false;
  PacketParser parser_;
  // A WM_RV_PARSE_MORE waits in the window's queue: one stands for any number.
  bool parse_more_posted_ = false;
  // The ring was full while a handler held the parse: the rest of the stream
  // waits in the socket until the parse goes on.
  bool read_held_ = false;
  std::unique_ptr<uint8_t[]> read_buffer_;
  // Catching up after a handler held the parse (its message box was open
  // while pictures came): what waited in the ring and the socket is read
  // through without being shown; the pictures from the newest key picture
  // on are kept back (kind, length, data, one after the other) and shown
  // once the stream is read up to now. Sound of that time is dropped.
  bool catching_up_ = false;
  int catch_up_ticks_ = 0;  // link ticks since the hold ended
  std::vector<uint8_t> kept_back_;
  // Pictures were dropped in the middle of a run: the next key picture is
  // waited for (the pictures between have nothing to be decoded against).
  bool await_key_ = false;
  Display display_;
  uint8_t spinner_ = 0;
  bool login_dialog_shown_ = false;
  void add_state_entry(std::string entry);
  void abandon_file(const std::string& why);
  const char* fetched_file_name() const;

  // Statistics of the pictures.
  struct Stats {
    uint64_t bytes = 0;
    uint64_t count = 0;
    plat::SteadyTime start{};
  } stats_, live_stats_;
  bool live_view_ = false;
  std::string shown_average_, shown_rate_;

  // Speech.
  Speech speech_;
  std::unique_ptr<plat::WaveOut> wave_out_;
  std::unique_ptr<plat::WaveIn> wave_in_;
  std::mutex talk_mu_;
  std::deque<std::vector<uint8_t>> talk_pending_;  // filled input buffers waiting for the window thread
  bool listen_requested_ = false;
  bool output_running_ = false;
  bool talking_ = false;
  bool talk_compress_ = false;
  int talk_codec_ = 0;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  // Recording.
  Recorder recorder_;
  bool recording_on_ = false;
  plat::SteadyTime record_start_{};
  std::optional<plat::File> received_file_;
  std::string record_error_;  // what WM_RV_RECORD_FAILED says

  // Look-up.
  plat::net::Socket lookup_;
  bool lookup_open_ = false;
  bool lookup_mode_ = false;
  size_t lookup_index_ = 1;
  std::vector<LookupServer> lookup_rows_;
  std::string lookup_address_ = kBuiltinLookupServer, lookup_host_;
  uint16_t lookup_port_ = LookupPort;
  std::vector<uint8_t> lookup_answer_;
  plat::SteadyTime lookup_deadline_{};

  // Dial-up.
  bool dialled_ = false;

  // The second server kind.
  bool sdk_linked_ = false;
  int32_t sdk_handle_ = -1;
  std::string sdk_address_;
  int sdk_channel_ = 0;
  bool sdk_capture_ = false;

  // Patrol.
  std::vector<PatrolRow> patrol_;
  int patrol_active_ = -1;
  bool patrol_running_ = false;

  // Remote switches.
  bool light_on_ = false;
  bool even_rate_ = false;
  int typed_index_ = -1, list_index_ = 0;
  HostEntry chosen_host_;
};

}  // namespace remoteview
