/*
 * Turns the words of the command line into LaunchFlags, with strict readers for numbers and dotted
 * addresses. The first two words choose the server dialog or a camera, and the words from the
 * third on are switches.
 */
#include "remoteview/app/launch_line.h"

#include <cctype>
#include <climits>

#include "platform/files.h"

namespace remoteview {

std::optional<int> parse_int(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  // Steps past either sign, so "+5" gives 5, while a lone sign ends with no digits and is refused
  // below.
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(uint8_t(s[i]))) return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // Checked after each digit, so v cannot overflow however long the text is.
    if (v > INT_MAX) return std::nullopt;
  }
  return int(neg ? -v : v);
}

bool is_ip_string(const std::string& s) {
  // Four one-digit numbers with three dots make 7 characters, four three-digit ones 15.
  if (s.size() < 7 || s.size() > 15) return false;
  int dots = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (i == 0 || i + 1 == s.size() || s[i - 1] == '.') return false;
      ++dots;
    } else if (!std::isdigit(uint8_t(s[i]))) {
      return false;
    }
  }
  return dots == 3;
}

LaunchFlags parse_launch_line(const std::vector<std::string>& args) {
  LaunchFlags f;
  if (args.empty()) return f;
  if (args[0] == "0") f.server_dialog = true;
  if (args.size() >= 2 && is_ip_string(args[0])) {
    f.connect = true;
    f.address = args[0];
    const auto n = parse_int(args[1]);
    f.camera = n ? *n + 1 : 1;
    // The word "63" gives camera 64; "64" gives 65, which is out of range and falls back to 1.
    if (f.camera < 1 || f.camera > 64) f.camera = 1;
    f.full_screen_caption = args[0] + " " + args[1];
  }
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '/') continue;
    const char letter = char(std::toupper(uint8_t(a[1])));
    const std::string value = a.substr(2);
    switch (letter) {
      case 'A':
        // An unreadable number leaves the rate as it was, so an earlier valid /A still holds.
        if (auto n = parse_int(value)) f.rate = *n;
        break;
      case 'B': f.keep_titles = true; break;
      case 'D': f.hide_display_menu = true; break;
      case 'E': f.lock_close = true; break;
      case 'H': f.lookup_name = value; break;
      case 'M': f.minimized = true; break;
      case 'P': f.password = value; break;
      case 'Q':
        if (auto n = parse_int(value)) f.quality = *n;
        break;
      case 'R': f.record_folder = value; break;
      case 'S': f.listen = true; break;
      case 'T': f.server_sound = true; break;
      case 'U': f.user = value; break;
      default: break;
    }
  }
  return f;
}

std::string record_folder_long_form(const std::string& folder) {
  const auto l = plat::long_path_name(folder);
  // A form of 799 characters is still taken, one of 800 is not.
  if (!l || l->size() >= kRecordFolderMax) return folder;
  return *l;
}

}  // namespace remoteview
