/*
 * Keeps the client's settings in files whose paths come from settings_path: ini files for options,
 * hosts, camera captions and patrol rows, and plain line files for look-up servers and the host
 * history. Each function opens its file anew and holds nothing between calls, so a reader and its
 * writer are tied only by section names, key names and row numbering. The last functions turn a
 * position from 0 to 100 into a data rate or frame rate and its label.
 */
#include "remoteview/app/settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/ini.h"

namespace remoteview {

std::string settings_path(const char* file) { return plat::in_windows_dir(file); }

namespace {

plat::IniFile option_ini() { return plat::IniFile(settings_path(kOptionFile)); }

// Accepts lines ended by "\n" or "\r\n". Empty lines in the middle are kept, and the callers drop
// them; a line break at the very end adds no further line.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t e = s.find('\n', pos);
    if (e == std::string::npos) e = s.size();
    std::string line = s.substr(pos, e - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    // For a last line without a break, e is the text's size, so this moves pos beyond it and ends
    // the loop.
    pos = e + 1;
  }
  return out;
}

// Every line gets an ending, the last too, which split_lines takes off again.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace

// Each read names the value used when the key is absent, so a first run without a file starts from
// these defaults. The user and password defaults are only read here; none of the writers below
// stores them.
Options read_options() {
  const plat::IniFile f = option_ini();
  Options o;
  o.disp_state = f.read_bool("SYS", "DISP_STATE", true);
  o.disp_xs_state = f.read_bool("SYS", "DISP_XS_STATE", false);
  o.top = f.read_integer("SYS", "TOP", 0);
  o.left = f.read_integer("SYS", "LEFT", 0);
  o.audio_data = f.read_integer("SYS", "AUDIO_DATA", 4096);
  o.video_buf_size = f.read_integer("SYS", "VIDEO_BUF_SIZE", 255);
  o.reset_option = f.read_bool("SYS", "RESET_OPTION", false);
  o.default_user = f.read_string("SYS", "DEFAULT_USER", "");
  o.default_pass = f.read_string("SYS", "DEFAULT_PASS", "");
  o.host_num = f.read_integer("SYS", "HostNum", 0);
  o.quality = f.read_integer("COMPRESS", "QUALITY", 75);
  o.rate = f.read_integer("COMPRESS", "Rate", 90);
  o.frames = f.read_integer("COMPRESS", "Frames", 100);
  o.key = f.read_integer("COMPRESS", "Key", 8);
  o.record_time = f.read_integer("COMPRESS", "RecordTime", 15);
  o.record_disk = f.read_string("COMPRESS", "RecordDisk", "C:");
  o.audio_out_buf = f.read_integer("COMPRESS", "Audio_Out_Buf", 255);
  o.audio_in_buf = f.read_integer("COMPRESS", "Audio_In_Buf", 800);
  o.time_out = f.read_integer("COMPRESS", "TimeOut", 10);
  // A file that holds a password is the owner's alone.
  if (!o.default_pass.empty()) plat::restrict_to_owner(f.file_name());
  return o;
}

void write_position(int top, int left) {
  plat::IniFile f = option_ini();
  f.write_integer("SYS", "TOP", top);
  f.write_integer("SYS", "LEFT", left);
}

void write_layout(bool disp_state, bool disp_xs_state) {
  plat::IniFile f = option_ini();
  f.write_bool("SYS", "DISP_STATE", disp_state);
  f.write_bool("SYS", "DISP_XS_STATE", disp_xs_state);
}

// Covers the COMPRESS section only, with the same keys as read_options. The audio and video send
// sizes belong to SYS and are saved by write_send_sizes.
void write_compression(const Options& o) {
  plat::IniFile f = option_ini();
  f.write_integer("COMPRESS", "QUALITY", o.quality);
  f.write_integer("COMPRESS", "Rate", o.rate);
  f.write_integer("COMPRESS", "Frames", o.frames);
  f.write_integer("COMPRESS", "Key", o.key);
  f.write_integer("COMPRESS", "RecordTime", o.record_time);
  f.write_string("COMPRESS", "RecordDisk", o.record_disk);
  f.write_integer("COMPRESS", "Audio_Out_Buf", o.audio_out_buf);
  f.write_integer("COMPRESS", "Audio_In_Buf", o.audio_in_buf);
  f.write_integer("COMPRESS", "TimeOut", o.time_out);
}

void write_send_sizes(int audio_data, int video_buf_size, bool reset_option) {
  plat::IniFile f = option_ini();
  f.write_integer("SYS", "AUDIO_DATA", audio_data);
  f.write_integer("SYS", "VIDEO_BUF_SIZE", video_buf_size);
  f.write_bool("SYS", "RESET_OPTION", reset_option);
}

std::vector<HostEntry> read_host_entries() {
  const plat::IniFile f = option_ini();
  std::vector<HostEntry> rows;
  const int n = f.read_integer("SYS", "HostNum", 0);
  // The cap bounds the work when the file holds a huge HostNum; zero or a negative count gives no
  // rows.
  for (int i = 0; i < n && i < 10000; ++i) {
    const std::string s = "HOST" + std::to_string(i);
    HostEntry e;
    e.name = f.read_string(s, "NAME", "");
    e.host = f.read_string(s, "HOST", "");
    e.ip = f.read_string(s, "IP", "");
    e.find = f.read_bool(s, "FIND", false);
    e.dial = f.read_bool(s, "DIAL", false);
    e.dialstr = f.read_string(s, "DIALSTR", "");
    rows.push_back(e);
  }
  return rows;
}

// Sections are numbered from 0 and none is erased. When five rows shrink to three, HOST3 and HOST4
// are not rewritten, and HostNum keeps read_host_entries from reaching them.
void write_host_entries(const std::vector<HostEntry>& rows) {
  plat::IniFile f = option_ini();
  f.write_integer("SYS", "HostNum", int(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string s = "HOST" + std::to_string(i);
    f.write_string(s, "NAME", rows[i].name);
    f.write_string(s, "HOST", rows[i].host);
    f.write_string(s, "IP", rows[i].ip);
    f.write_bool(s, "FIND", rows[i].find);
    f.write_bool(s, "DIAL", rows[i].dial);
    f.write_string(s, "DIALSTR", rows[i].dialstr);
  }
}

void save_host_camera_info(const std::string& address, const std::string& server_name, const std::string& caption,
                           int channel, bool keep_titles) {
  plat::IniFile info(settings_path(kCameraInfoFile));
  const std::string key = "Camera" + std::to_string(channel);
  // The caption is stored under the server name and under the address, so either one finds it; an
  // empty one is skipped because it would make a nameless section.
  if (!server_name.empty()) info.write_string(server_name, key, caption);
  if (!address.empty()) info.write_string(address, key, caption);
  if (!keep_titles || address.empty()) return;
  plat::IniFile titles(settings_path(kCameraTitleFile));
  // Titles are appended, not replaced: with Count at 2 this call stores Count 3 and the entries
  // 3_C and 3_T, even if the channel was saved before.
  const int count = titles.read_integer(address, "Count", 0) + 1;
  titles.write_string(address, "Hosts", server_name);
  titles.write_integer(address, "Count", count);
  titles.write_integer(address, std::to_string(count) + "_C", channel);
  titles.write_string(address, std::to_string(count) + "_T", caption);
}

void clear_camera_titles(const std::string& address) {
  if (address.empty()) return;
  plat::IniFile titles(settings_path(kCameraTitleFile));
  // Erasing must come before the count is written, since Count lives in the same section. The next
  // title saved for the address is then number 1 again.
  titles.erase_section(address);
  titles.write_integer(address, "Count", 0);
}

std::vector<PatrolRow> read_patrol_rows(const std::string& today, const std::string& now,
                                        const std::string& default_host) {
  const plat::IniFile f(settings_path(kPatrolFile));
  std::vector<PatrolRow> rows;
  const int n = f.read_integer("SYS", "COUNT", 0);
  // Patrol sections count from 1, unlike the host sections, so the last row is List<n> and the
  // bound is inclusive.
  for (int i = 1; i <= n && i <= 10000; ++i) {
    const std::string s = "List" + std::to_string(i);
    PatrolRow r;
    // A missing date, time or host is filled from the caller's arguments, and a missing camera
    // becomes "1".
    r.date = f.read_string(s, "Date", today);
    r.begin_time = f.read_string(s, "Begin_Time", now);
    r.end_time = f.read_string(s, "End_Time", now);
    r.host = f.read_string(s, "Host", default_host);
    r.camera = f.read_string(s, "Camera", "1");
    rows.push_back(r);
  }
  return rows;
}

void write_patrol_rows(const std::vector<PatrolRow>& rows) {
  plat::IniFile f(settings_path(kPatrolFile));
  f.write_integer("SYS", "COUNT", int(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    // Row 0 is written as List1, which is where read_patrol_rows begins.
    const std::string s = "List" + std::to_string(i + 1);
    f.write_string(s, "Date", rows[i].date);
    f.write_string(s, "Begin_Time", rows[i].begin_time);
    f.write_string(s, "End_Time", rows[i].end_time);
    f.write_string(s, "Host", rows[i].host);
    f.write_string(s, "Camera", rows[i].camera);
  }
}

std::vector<LookupServer> read_lookup_servers(const std::string& builtin_address) {
  const auto text = plat::read_file(settings_path(kServerListFile), 1u << 20);
  // The built-in server stands in only when the file cannot be read. A file that is read but has
  // no filled line gives an empty list.
  if (!text) return {LookupServer{builtin_address, "2202"}};
  std::vector<LookupServer> rows;
  for (const auto& line : split_lines(*text)) {
    if (line.empty()) continue;
    // The first "=" divides key and port, so "name=2202" gives port "2202". A line without "=" is
    // all key and its port stays empty.
    const size_t eq = line.find('=');
    rows.push_back(eq == std::string::npos ? LookupServer{line, ""}
                                           : LookupServer{line.substr(0, eq), line.substr(eq + 1)});
  }
  return rows;
}

void write_lookup_servers(const std::vector<LookupServer>& rows) {
  std::vector<std::string> lines;
  // An empty port is written as "name=", which reads back as an empty port.
  for (const auto& r : rows) lines.push_back(r.key + "=" + r.port);
  plat::replace_file_atomic(settings_path(kServerListFile), join_lines(lines));
}

// An unreadable file counts as an empty history. The names keep the order of the file.
std::vector<std::string> read_host_history() {
  const auto text = plat::read_file(settings_path(kHostHistoryFile), 1u << 20);
  std::vector<std::string> out;
  if (!text) return out;
  for (auto& l : split_lines(*text))
    if (!l.empty()) out.push_back(l);
  return out;
}

void write_host_history(const std::vector<std::string>& names) {
  plat::replace_file_atomic(settings_path(kHostHistoryFile), join_lines(names));
}

DataRate data_rate(int index) {
  if (index < 0) index = 0;
  if (index > 100) index = 100;
  // The scale is geometric, so equal steps multiply the rate equally: 0 gives 4 kbit/s, 50 gives
  // 155 and 100 gives 6000.
  const uint32_t kbit = uint32_t(std::lround(4.0 * std::pow(1500.0, index / 100.0)));
  // The rows the server's compressors were tuned with; the others carry the
  // kbit/s value itself as a double whose lower half is zero (rounded up).
  static const struct {
    int index;
    uint32_t word;
  } fixed[] = {{0, 0x40100000u}, {10, 0x40200000u}, {50, 0x40646B01u}, {75, 0x408E9B32u},
               {90, 0x40A7EF06u}, {99, 0x40B71FD7u}, {100, 0x40B8CFDCu}};
  // A listed index replaces only the word; kbit still comes from the formula.
  for (const auto& f : fixed)
    if (f.index == index) return {kbit, f.word};
  const double d = double(kbit);
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // The shift takes the double's upper half whatever the byte order. Index 20 gives 17 kbit/s, and
  // 17.0 gives 0x40310000.
  uint32_t word = uint32_t(bits >> 32);
  if (uint32_t(bits) != 0) ++word;
  return {kbit, word};
}

double frame_rate(int index) {
  if (index < 0) index = 0;
  if (index > 100) index = 100;
  static const struct {
    int index;
    double fps;
  } fixed[] = {{0, 0.2}, {32, 1.0}, {50, 2.46}, {78, 10.0}, {96, 25.0}, {99, 28.57}};
  // The listed positions bypass the formula: at 78 it would give 10.05, while the table gives 10.
  for (const auto& f : fixed)
    if (f.index == index) return f.fps;
  // Each step raises the rate by 5.15 percent from 0.2, rounded to two decimals; index 10 gives
  // 0.33.
  return std::round(0.2 * std::pow(1.0515, index) * 100.0) / 100.0;
}

std::string data_rate_label(int index) { return std::to_string(data_rate(index).kbit) + "kb/s"; }

std::string frame_rate_label(int index) {
  // The top position is named before frame_rate is asked, so no number is shown for it; 99 still
  // shows "28.57f/s".
  if (index >= 100) return "max";
  char b[32];
  // %g drops trailing zeros, so 10.0 is shown as "10f/s" and 2.46 as "2.46f/s".
  std::snprintf(b, sizeof b, "%g", frame_rate(index));
  return std::string(b) + "f/s";
}

}  // namespace remoteview
