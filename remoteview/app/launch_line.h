// The command line with which other programs start a viewer for one camera:
//   Remoteview <server IP address> <camera index from 0> [/A<n> /B /D /E
//              /H<name> /M /P<password> /Q<n> /R<folder> /S /T /U<user>]
// or "Remoteview 0" to open the server dialog at start. Words after the
// second that do not begin with "/" are ignored.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace remoteview {

struct LaunchFlags {
  bool server_dialog = false;  // first word "0"
  bool connect = false;        // an address and a camera were given
  std::string address;
  int camera = 1;  // 1-based
  std::string full_screen_caption;
  std::optional<int> rate;     // /A
  bool keep_titles = false;    // /B
  bool hide_display_menu = false;  // /D
  bool lock_close = false;     // /E
  std::optional<std::string> lookup_name;  // /H
  bool minimized = false;      // /M
  std::optional<std::string> password;  // /P
  std::optional<int> quality;  // /Q
  std::optional<std::string> record_folder;  // /R
  bool listen = false;         // /S
  bool server_sound = false;   // /T
  std::optional<std::string> user;  // /U
};

// A number the way the launch line reads one: nullopt when the text is not one.
std::optional<int> parse_int(const std::string& s);
// Is_IP_String: 7 to 15 characters of digits and dots, exactly three dots,
// none first or last, no two together.
bool is_ip_string(const std::string& s);
LaunchFlags parse_launch_line(const std::vector<std::string>& args);

// The /R folder as the client records into it: its long-name form (every
// name spelled as stored, the absolute path) when the folder exists and that
// form is shorter than kRecordFolderMax characters; otherwise the text as
// given, never a cut path (the file is then made there or refused).
constexpr size_t kRecordFolderMax = 800;
std::string record_folder_long_form(const std::string& folder);

}  // namespace remoteview
