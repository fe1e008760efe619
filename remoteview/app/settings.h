// The remote client's settings files in the Windows folder: "HOST_Option.Ini"
// (layout, link parameters, login defaults, compression and recording, host
// list), the camera captions the servers announced ("HOST_Camera_Info.Ini",
// "HOST_Camera_Title.Ini"), the patrol list ("HOST_XG_List.Ini"), the lookup
// servers ("HOST_Server_List.Ini") and the typed server history
// ("HOST_List.Dat"); and the two tables behind the compression settings.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace remoteview {

constexpr const char* kOptionFile = "HOST_Option.Ini";
constexpr const char* kCameraInfoFile = "HOST_Camera_Info.Ini";
constexpr const char* kCameraTitleFile = "HOST_Camera_Title.Ini";
constexpr const char* kPatrolFile = "HOST_XG_List.Ini";
constexpr const char* kServerListFile = "HOST_Server_List.Ini";
constexpr const char* kHostHistoryFile = "HOST_List.Dat";

// The Windows-folder path of one of the files above.
std::string settings_path(const char* file);

struct Options {
  bool disp_state = true;      // status bar shown
  bool disp_xs_state = false;  // detail panel shown
  int top = 0, left = 0;
  int audio_data = 4096;      // sound send threshold for MsgSendSizes
  int video_buf_size = 255;   // video split size for MsgSendSizes
  bool reset_option = false;  // send MsgSendSizes after each authentication invitation
  std::string default_user, default_pass;
  int host_num = 0;
  // [COMPRESS]
  int quality = 75;
  int rate = 90;     // DataRateTable index
  int frames = 100;  // FrameRateTable index
  int key = 8;
  int record_time = 15;  // minutes per recording file, 0 no rotation
  std::string record_disk = "C:";
  int audio_out_buf = 255;
  int audio_in_buf = 800;
  int time_out = 10;  // seconds of silence before reconnecting
};

// Reads every key of "HOST_Option.Ini" with its default. When the file holds
// a default password it is made readable by its owner only.
Options read_options();
void write_position(int top, int left);
void write_layout(bool disp_state, bool disp_xs_state);
// The [COMPRESS] keys the compression dialog saves.
void write_compression(const Options& o);
// The transfer-parameter command's three [SYS] keys.
void write_send_sizes(int audio_data, int video_buf_size, bool reset_option);

// One entry of the host list: section "HOST" + n.
struct HostEntry {
  std::string name, host, ip;
  bool find = false, dial = false;
  std::string dialstr;
};
std::vector<HostEntry> read_host_entries();  // HostNum entries, in order (empty names kept)
void write_host_entries(const std::vector<HostEntry>& rows);

// Camera captions of a server's channel entries.
void save_host_camera_info(const std::string& address, const std::string& server_name, const std::string& caption,
                           int channel, bool keep_titles);
void clear_camera_titles(const std::string& address);

// A patrol row.
struct PatrolRow {
  std::string date, begin_time, end_time, host, camera = "1";
};
std::vector<PatrolRow> read_patrol_rows(const std::string& today, const std::string& now, const std::string& default_host);
void write_patrol_rows(const std::vector<PatrolRow>& rows);

// The lookup servers: key (address or host name) and port text.
struct LookupServer {
  std::string key, port;
};
std::vector<LookupServer> read_lookup_servers(const std::string& builtin_address);
void write_lookup_servers(const std::vector<LookupServer>& rows);

// The typed server history, one name per line.
std::vector<std::string> read_host_history();
void write_host_history(const std::vector<std::string>& names);

// DataRateTable: index 0..100 (the Rate setting) to the kbit/s shown and the
// rate word carried in the channel request.
struct DataRate {
  uint32_t kbit;
  uint32_t word;
};
DataRate data_rate(int index);
// FrameRateTable: pictures per second for index 0..100 (100 shows as "max").
double frame_rate(int index);
// The dialog's label texts.
std::string data_rate_label(int index);   // "2888kb/s"
std::string frame_rate_label(int index);  // "max", "2.46f/s"

}  // namespace remoteview
