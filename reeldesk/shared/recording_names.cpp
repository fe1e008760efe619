/*
 * Checks names and folder paths against the recorder's layout and cuts paths and texts into parts,
 * working on the text alone without touching the disk. The full name test builds on
 * recording_name_count, whose length check has to come before any fixed position is read. The
 * folder test works on the parts from split_path.
 */
#include "reeldesk/shared/recording_names.h"

#include <cctype>

#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

namespace {
bool is_time6(std::string_view s) {
  if (s.size() != 6 || !all_digits(s)) return false;
  return (s[0] - '0') * 10 + (s[1] - '0') < 24 && (s[2] - '0') * 10 + (s[3] - '0') < 60 &&
         (s[4] - '0') * 10 + (s[5] - '0') < 60;
}
}  // namespace

std::string_view recording_name_count(std::string_view n) {
  if (!has_recording_name_length(n) || n[15] != '-' || !iequals(n.substr(n.size() - 4), ".avi")) return {};
  // The 20 bytes left out are the 16 before the count and ".avi": a 25-byte name leaves 5 digits,
  // a 30-byte one 10.
  const std::string_view count = n.substr(16, n.size() - 20);
  return all_digits(count) ? count : std::string_view();
}

bool is_finished_recording_name(std::string_view n) {
  if (recording_name_count(n).empty()) return false;
  char l = char(std::toupper(static_cast<unsigned char>(n[0])));
  if (l != 'A' && l != 'P' && l != 'R' && l != 'S') return false;
  // The two times are checked separately, so a stop time earlier than the start is accepted.
  return n[1] == '-' && is_time6(n.substr(2, 6)) && n[8] == '-' && is_time6(n.substr(9, 6));
}

std::vector<std::string> split_path(std::string_view p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('\\', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) parts.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

bool is_recording_day_folder(std::string_view folder) {
  auto parts = split_path(folder);
  if (parts.size() != 6) return false;
  // A share path fails here, because its first part is a server name and not a drive.
  const std::string& d = parts[0];
  if (d.size() != 2 || d[1] != ':' || !std::isalpha(static_cast<unsigned char>(d[0]))) return false;
  return iequals(parts[1], "Vql-Video") && iequals(parts[2], "Image") && parts[3] != "." &&
         parts[4] != "." && is_date_folder_name(parts[5]);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0;
  // "a\r\n\r\nb\r\n" gives "a", "" and "b": empty lines are kept, but the final line end adds
  // none.
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    size_t end = j == std::string_view::npos ? text.size() : j;
    std::string_view line = text.substr(i, end - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return lines;
}

}  // namespace reeldesk
