#include "reeldesk/search/recording_search.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "reeldesk/shared/recording_names.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {


namespace {

const char* const kStartSuffix = "-000000-00000.avi";
const char* const kEndSuffix = "-235959-99999.avi";
// <L>-<hhmmss>-<hhmmss>-<count>.avi, spelled out of pieces ("??-" would be a
// trigraph); the count has five digits or more, read from the name.
const std::string kRecordingPattern = "?-" + std::string(6, '?') + "-" + std::string(6, '?') + "-*.avi";

// Panels go back on and the cursor back to normal on every way out.
class BusyScope {
 public:
  explicit BusyScope(SearchHooks& h, bool panels = true) : h_(h), panels_(panels) {
    h_.set_busy(true);
    if (panels_) h_.set_panels_enabled(false);
  }
  ~BusyScope() {
    if (panels_) h_.set_panels_enabled(true);
    h_.set_busy(false);
  }

 private:
  SearchHooks& h_;
  bool panels_;
};

// a < b as upper-case texts (upper(a) < upper(b)) without making copies.
bool less_nocase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(a[i])));
    const unsigned char y = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void add_unique(std::vector<std::string>& list, const std::string& name) {
  for (const auto& n : list)
    if (iequals(n, name)) return;
  list.push_back(name);
}

bool contains_nocase(const std::vector<std::string>& list, const std::string& name) {
  for (const auto& n : list)
    if (iequals(n, name)) return true;
  return false;
}

int two(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Seconds of a six-digit hhmmss text.
int seconds_of(std::string_view hhmmss) { return two(hhmmss, 0) * 3600 + two(hhmmss, 2) * 60 + two(hhmmss, 4); }

std::string hms(int s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600 % 100, s / 60 % 60, s % 60);
  return buf;
}

// "yyyy/mm/dd" of a yyyymmdd text.
std::string slashed(std::string_view d) {
  return std::string(d.substr(0, 4)) + "/" + std::string(d.substr(4, 2)) + "/" + std::string(d.substr(6, 2));
}

bool is_all(const std::string& s) { return iequals(s, "All"); }

// The last backslash-separated part of a path.
std::string last_part(const std::string& p) {
  size_t i = p.find_last_of('\\');
  return i == std::string::npos ? p : p.substr(i + 1);
}

}  // namespace

// ---- grid ----

RecordGrid::RecordGrid() { clear(); }

void RecordGrid::clear() {
  rows.assign(2, Row{});
  for (int i = 0; i < 6; ++i) rows[0][size_t(i)] = LoadResText(12 + i);
  selected_row = -1;
}

bool RecordGrid::has_data() const { return rows.size() > 2 || !rows[1][0].empty(); }
int RecordGrid::data_rows() const { return has_data() ? int(rows.size()) - 1 : 0; }

void RecordGrid::add(const Row& r) {
  if (rows.size() == 2 && rows[1][0].empty()) rows[1] = r;
  else rows.push_back(r);
}

// ---- helpers ----

std::string local_root(char drive) {
  return std::string(1, char(std::tolower(static_cast<unsigned char>(drive)))) + ":\\vql-video\\image\\";
}

std::string NextDayFolder(const std::string& folder) {
  if (folder.size() < 8) return folder;
  const std::string d = folder.substr(folder.size() - 8);
  if (!is_date_folder_name(d)) return folder;
  plat::LocalTime t;
  t.year = std::stoi(d.substr(0, 4));
  t.month = std::stoi(d.substr(4, 2));
  t.day = std::stoi(d.substr(6, 2));
  t.hour = 12;  // noon: a change of daylight saving time never moves the date
  auto next = plat::to_local(plat::from_local(t) + std::chrono::hours(24));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", next.year, next.month, next.day);
  return folder.substr(0, folder.size() - 8) + buf;
}

RecordingSearch::RecordingSearch(SearchHooks* hooks) : hooks_(hooks) {}

// ---- sources ----

void RecordingSearch::GetHDDrive(int c) {
  ch[c].roots.clear();
  for (char d = 'c'; d <= 'z'; ++d) {
    auto t = plat::drive_type(d);
    if (t == plat::DriveType::Fixed || t == plat::DriveType::Removable) ch[c].roots.push_back(local_root(d));
  }
}

void RecordingSearch::GetServerName(int c) {
  ch[c].server_name = ch[c].host_name = hooks_->computer_name();
}

void RecordingSearch::FindServer(const std::string& root, int c) {
  for (const auto& e : plat::list_directory(root, "*"))
    if (e.is_dir && e.name != "." && e.name != "..") add_unique(ch[c].servers, e.name);
}

void RecordingSearch::FindVidicon(const std::string& folder, int c) {
  for (const auto& e : plat::list_directory(folder, "*"))
    if (e.is_dir && e.name != "." && e.name != "..") add_unique(ch[c].cameras, e.name);
}

void RecordingSearch::FindDateTime(const std::string& folder, int c) {
  // Only folders named after a real date count as days.
  for (const auto& e : plat::list_directory(folder, "????????"))
    if (e.is_dir && is_date_folder_name(e.name)) add_unique(ch[c].dates, slashed(e.name));
}

void RecordingSearch::LocalFormCreate(bool refresh, int c) {
  if (refresh) {
    GetServerName(c);
    GetHDDrive(c);
  }
  ClearAllRecord_Sig(1, c, false, play_mode);
  date_chosen = false;
  ch[c].selected_file.clear();
  ch[c].servers.clear();
  for (const auto& r : ch[c].roots) FindServer(r, c);
  if (!ch[c].servers.empty()) server_combo.items = ch[c].servers;
  if (!contains_nocase(server_combo.items, ch[c].server_name)) server_combo.items.push_back(ch[c].server_name);
  server_combo.text = ch[c].server_name;
  for (const auto& r : ch[c].roots) FindVidicon(r + ch[c].server_name, c);
  vidicon_combo.items = ch[c].cameras;
  list_box1 = ch[c].cameras;
  if (play_mode == 1 || play_mode == 2) {
    for (int o = 1; o <= 4; ++o) {
      if (o == c) continue;
      ch[o].roots = ch[c].roots;
      ch[o].host_name = ch[c].host_name;
      ch[o].servers = ch[c].servers;
      ch[o].server_name = ch[c].server_name;
      ch[o].cameras = ch[c].cameras;
      ch[o].camera_name = ch[c].camera_name;
      if (play_mode == 2) hooks_->set_channel_button(o, ch[c].camera_name);
    }
  }
}

void RecordingSearch::LocalRadioButtonMouseUp() {
  if (play_mode == 2)
    for (int o = 1; o <= 4; ++o) ch[o].is_remote = false;
  else
    ch[selected_channel].is_remote = false;
  LocalFormCreate(true, selected_channel);
}

// ---- the chain ----

void RecordingSearch::ServerComboBoxChange(const std::string& text) {
  if (iequals(text, server_combo.hint)) return;
  server_combo.text = text;
  Server_Change_Find(selected_channel);
}

void RecordingSearch::Server_Change_Find(int c) {
  server_combo.hint = server_combo.text;
  ch[c].server_name = server_combo.text;
  ClearAllRecord_Sig(2, c, false, play_mode);
  for (const auto& r : ch[c].roots) FindVidicon(r + ch[c].server_name, c);
  vidicon_combo.items = ch[c].cameras;
  list_box1 = ch[c].cameras;
  if (play_mode != 3) {
    for (int o = 1; o <= 4; ++o) {
      if (o == c) continue;
      ch[o].servers = ch[c].servers;
      ch[o].server_name = ch[c].server_name;
    }
  }
}

void RecordingSearch::VidiconComboBoxChange(const std::string& text) {
  if (iequals(text, vidicon_combo.hint)) return;
  vidicon_combo.text = text;
  Vidicon_Change_Find(selected_channel);
}

void RecordingSearch::Vidicon_Change_Find(int c) {
  ClearAllRecord_Sig(3, c, false, play_mode);
  vidicon_combo.hint = vidicon_combo.text;
  ch[c].camera_name = vidicon_combo.text;
  if (play_mode == 2 || play_mode == 3) hooks_->set_channel_button(c, ch[c].camera_name);
  ch[c].assigned = 1;
  Find_VidiCon_To_List(ch[c].camera_name, c);
}

void RecordingSearch::Find_VidiCon_To_List(const std::string& camera, int c) {
  if (play_mode != 2) {
    date_combo.clear();
    ch[c].dates.clear();
    ch[c].date.clear();
  }
  const ChannelSearch& sel = ch[selected_channel];
  for (const auto& r : sel.roots) FindDateTime(r + sel.server_name + "\\" + camera, c);
  char strip[512];
  std::snprintf(strip, sizeof strip, "%5s%d. %s %s", "", c, ch[c].server_name.c_str(), camera.c_str());
  hooks_->set_caption_strip(c, strip);
  if (play_mode == 1) {
    hooks_->set_video_panel_visible(false);
    if (!ch[c].dates.empty()) add_unique(ch[c].dates, "All");
  } else {
    hooks_->set_channel_button(c, camera);
  }
  Cut_Date_ListBox();
  if (!date_combo.text.empty()) {
    search_day(c, date_combo.text);
    Show_File_Status_Bar(c);
    hooks_->choose_playing_channel(c);
  }
}

void RecordingSearch::Cut_Date_ListBox() {
  std::vector<std::string> items;
  if (play_mode == 2) {
    for (int o = 1; o <= 4; ++o)
      for (const auto& d : ch[o].dates) add_unique(items, d);
  } else {
    for (const auto& d : ch[selected_channel].dates) add_unique(items, d);
  }
  if (!items.empty()) add_unique(items, "All");
  std::sort(items.begin(), items.end(), less_nocase);  // the combo sorts: "All" stands last
  date_combo.items = items;
  date_combo.text.clear();
  for (const auto& d : items)
    if (!date_combo.hint.empty() && iequals(d, date_combo.hint)) date_combo.text = d;
}

bool RecordingSearch::day_range(const std::string& date_text, std::string& start, std::string& end) const {
  // The lists show days as yyyy/mm/dd; the range is built in the program's
  // own date form, yyyy-mm-dd, the form the found list's starts are compared
  // in when the list is filtered again.
  auto dashed = [](std::string d) {
    std::replace(d.begin(), d.end(), '/', '-');
    return d;
  };
  if (is_all(date_text)) {
    if (date_combo.items.size() < 2) return false;
    start = dashed(date_combo.items.front()) + " 00:00:00";
    end = dashed(date_combo.items[date_combo.items.size() - 2]) + " 23:59:59";
    return true;
  }
  if (date_text.empty()) return false;
  start = dashed(date_text) + " 00:00:00";
  end = dashed(date_text) + " 23:59:59";
  return true;
}

void RecordingSearch::search_day(int c, const std::string& date_text) {
  std::string start, end;
  if (day_range(date_text, start, end)) FindSpecifiedCondFile(start, end, c);
}

void RecordingSearch::DateComboBoxChange(const std::string& text) {
  if (iequals(text, date_combo.hint)) return;
  date_combo.text = text;
  Date_Change_Find(selected_channel);
}

void RecordingSearch::Date_Change_Find(int c) {
  ClearAllRecord_Sig(4, c, play_mode != 3, play_mode);
  date_combo.hint = date_combo.text;
  ch[c].date = date_combo.text;
  event_filter = "APRS";
  hooks_->set_video_panel_visible(false);
  if (play_mode == 2)
    for (int o = 1; o <= 4; ++o) hooks_->stop_channel(o);
  date_chosen = true;
  if (play_mode == 2) {
    for (int o = 1; o <= 4; ++o) search_day(o, ch[c].date);
  } else {
    search_day(c, ch[c].date);
  }
  hooks_->show_grid_only(c);
  Show_File_Status_Bar(c);
  if (play_mode != 3) {
    for (int o = 1; o <= 4; ++o) {
      if (o == c) continue;
      ch[o].dates = ch[c].dates;
      ch[o].date = ch[c].date;
    }
  }
}

void RecordingSearch::ClearStringGridSig(int c) { ch[c].grid.clear(); }

void RecordingSearch::ClearAllRecord_Sig(int level, int c, bool all, int mode) {
  if (level <= 1) {
    server_combo.clear();
    if (mode != 3) all = true;
  }
  if (level <= 2) {
    auto clear_cameras = [&](int o) {
      ch[o].cameras.clear();
      ch[o].camera_name.clear();
      if (mode != 1) hooks_->set_channel_button(o, std::to_string(o));
    };
    if (mode == 1 || mode == 2) {
      list_box1.clear();
      list_box2.clear();
      if (mode == 1) hooks_->set_video_panel_visible(false);
      for (int o = 1; o <= 4; ++o) clear_cameras(o);
      all = true;
    } else {
      clear_cameras(selected_channel);
    }
    vidicon_combo.clear();
    date_combo.clear();
  }
  auto clear_files = [&](int o) {
    ClearStringGridSig(o);
    hooks_->close_media_play(o);
    ch[o].sync_files.clear();
    ch[o].found.clear();
    if (o == selected_channel) {
      hooks_->reset_selected_display();
      file_count_label = "0";
      zoom_count = 0;
      ch[o].selected_file.clear();
      timeline_valid = false;
    }
  };
  if (level <= 3) {
    auto clear_dates = [&](int o, bool assigned_too) {
      ch[o].dates.clear();
      ch[o].date.clear();
      if (assigned_too) ch[o].assigned = 0;
      char strip[32];
      std::snprintf(strip, sizeof strip, "%5s%d. ", "", o);
      hooks_->set_caption_strip(o, strip);
      clear_files(o);
    };
    if (!all) {
      clear_dates(c, false);
    } else if (mode == 3) {
      clear_dates(c, true);
    } else {
      for (int o = 1; o <= 4; ++o) clear_dates(o, true);
    }
    return;
  }
  if (all)
    for (int o = 1; o <= 4; ++o) clear_files(o);
  else
    clear_files(c);
}

// ---- searching ----

std::string RecordingSearch::search_key(int c, const std::string& dt, const std::string& suffix) const {
  if (ch[c].roots.empty() || dt.size() < 19) return "";
  return ch[c].roots.front() + ch[c].server_name + "\\" + ch[c].camera_name + "\\" + dt.substr(0, 4) +
         dt.substr(5, 2) + dt.substr(8, 2) + "\\R-" + dt.substr(11, 2) + dt.substr(14, 2) + dt.substr(17, 2) +
         suffix;
}

void RecordingSearch::FindSpecifiedCondFile(const std::string& start, const std::string& end, int c) {
  BusyScope busy(*hooks_, false);
  const std::string sk = search_key(c, start, kStartSuffix);
  const std::string ek = search_key(c, end, kEndSuffix);
  ch[c].found.clear();
  if (sk.empty() || ek.empty()) return;
  FindTermFile(sk, ek, event_filter, c);
  for (const auto& e : ch[c].found) AddToStringGrid(entry_path(c, e), c);
}

namespace {
// The key behind its root: server\camera\yyyymmdd\R-...
bool relative_key(const std::string& key, std::string& rel, std::string& day) {
  const size_t last = key.find_last_of('\\');
  if (last == std::string::npos) return false;
  const std::string folder = key.substr(0, last);
  const int p = PosNthFromRight(folder, "\\", 3);
  if (p < 1) return false;
  rel = key.substr(size_t(p));
  day = folder.substr(size_t(p));
  return true;
}
}  // namespace

void RecordingSearch::FindTermFile(const std::string& start_key, const std::string& end_key,
                                   const std::string& letters, int c) {
  std::string rel_start, rel_end, day, end_day;
  if (!relative_key(start_key, rel_start, day) || !relative_key(end_key, rel_end, end_day)) return;
  const std::string u_letters = upper(letters);
  BusyScope busy(*hooks_);
  auto& found = ch[c].found;
  std::string entry;
  while (!less_nocase(end_day, day)) {
    for (size_t i = 0; i < ch[c].roots.size(); ++i) {
      // Only names and kinds are read: no entry's size or time is needed.
      for (const auto& e : plat::list_directory_names(ch[c].roots[i] + day, kRecordingPattern)) {
        const std::string& n = e.name;
        if (e.is_dir) continue;
        if (u_letters.find(char(std::toupper(static_cast<unsigned char>(n[0])))) == std::string::npos) continue;
        // The recording count: five digits or more, not all zero.
        const std::string_view count = recording_name_count(n);
        if (count.empty() || count.find_first_not_of('0') == std::string_view::npos) continue;
        // day\R<name after its letter>, then the root's mark and the letter.
        entry.assign(day);
        entry += "\\R";
        entry.append(n, 1);
        if (!(less_nocase(rel_start, entry) && less_nocase(entry, rel_end))) continue;
        entry += char(99 + int(i));
        entry += n[0];
        // Folders are listed in name order, so entries mostly come in order
        // and go at the end; the others go where they sort, once.
        if (found.empty() || less_nocase(found.back(), entry)) {
          found.push_back(entry);
          continue;
        }
        auto at = std::lower_bound(found.begin(), found.end(), entry, less_nocase);
        if (at == found.end() || !iequals(*at, entry)) found.insert(at, entry);
      }
    }
    const std::string next = NextDayFolder(day);
    if (next == day) break;  // not a date: nothing more to walk
    day = next;
  }
}

std::string RecordingSearch::entry_path(int c, const std::string& entry) const {
  if (entry.size() < kShortestRecordingName + 2) return "";
  const size_t root = size_t(static_cast<unsigned char>(entry[entry.size() - 2]) - 99);
  if (root >= ch[c].roots.size()) return "";
  std::string rel = entry.substr(0, entry.size() - 2);
  const size_t name = rel.find_last_of('\\') + 1;  // 0 without a folder
  rel[name] = entry.back();
  return ch[c].roots[root] + rel;
}

void RecordingSearch::AddToStringGrid(const std::string& path, int c) {
  if (auto r = grid_row_of(path, c)) ch[c].grid.add(*r);
}

std::optional<RecordGrid::Row> RecordingSearch::grid_row_of(const std::string& path, int c) const {
  const size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos || slash < 8) return std::nullopt;
  const std::string name = path.substr(slash + 1);
  const std::string day = path.substr(slash - 8, 8);
  if (!has_recording_name_length(name) || !all_digits(day) || !all_digits(name.substr(2, 6)) || !all_digits(name.substr(9, 6)))
    return std::nullopt;
  RecordGrid::Row r;
  r[0] = name;
  const std::string start = name.substr(2, 6), stop = name.substr(9, 6);
  r[1] = slashed(day) + " " + start.substr(0, 2) + ":" + start.substr(2, 2) + ":" + start.substr(4, 2);
  switch (std::toupper(static_cast<unsigned char>(name[0]))) {
    case 'A': r[2] = "ALM"; break;
    case 'P': r[2] = "PRE"; break;
    case 'R': r[2] = "REC"; break;
    case 'S': r[2] = "SCH"; break;
    default: break;
  }
  r[3] = slashed(day);
  int d = seconds_of(stop) - seconds_of(start);
  if (stop < start) d += 86400;
  r[4] = hms(d);
  if (!path.empty() && (path[0] == '\\' || ch[c].is_remote)) {
    // A remote recorder's share: the part of the path that names it (the
    // second part of a network name, or a mounted share's folder).
    auto parts = split_path(path);
    std::string share = path[0] == '\\' && parts.size() > 1 ? parts[1] : "";
    for (const auto& part : parts)
      if (path[0] != '\\' && PosNthFromLeft(part, "VQL-VIDEO", 1) == 1) share = part;
    r[5] = iequals(share, "VQL-VIDEO") || share.empty()
               ? "C"
               : std::string(1, char(std::toupper(static_cast<unsigned char>(share.back()))));
  } else {
    r[5] = std::string(1, char(std::toupper(static_cast<unsigned char>(path[0]))));
  }
  return r;
}

void RecordingSearch::select_current_row(int c) {
  auto& g = ch[c].grid;
  // A grid listed anew starts at its first row (clearing it did that); one
  // that only grew (newer recordings appended) keeps its current row.
  if (g.selected_row >= int(g.rows.size())) g.selected_row = -1;
  if (!g.has_data()) {
    g.selected_row = -1;
    file_count_label = "0";
    return;
  }
  file_count_label = std::to_string(g.data_rows());
  // The recording chosen or played before stays the current row wherever it
  // stands in the new list, and only then is the cursor placed (placing it
  // first would make the list's first row the chosen recording); the row the
  // cursor names is the current one afterwards.
  const auto select_chosen = [&] {
    for (size_t i = 1; i < g.rows.size(); ++i)
      if (!ch[c].selected_file.empty() && iequals(g.rows[i][0], ch[c].selected_file)) g.selected_row = int(i);
  };
  select_chosen();
  hooks_->click_row(c);
  select_chosen();
}

void RecordingSearch::FindRecordList(const std::string& start, const std::string& end, int c) {
  BusyScope busy(*hooks_);
  const std::string us = upper(start), ue = upper(end), filter = upper(event_filter);
  for (const auto& e : ch[c].found) {
    const std::string path = entry_path(c, e);
    const std::string name = last_part(path);
    if (!has_recording_name_length(name) || path.size() < name.size() + 10) continue;
    const std::string day = path.substr(path.size() - name.size() - 9, 8);
    const std::string t = name.substr(2, 6);
    const std::string when = day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2) + " " +
                             t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
    if (upper(when) < us || upper(when) > ue) continue;
    if (filter.find(char(std::toupper(static_cast<unsigned char>(e.back())))) == std::string::npos) continue;
    AddToStringGrid(path, c);
  }
  select_current_row(c);
}

void RecordingSearch::Show_File_Status_Bar(int c) {
  {
    BusyScope busy(*hooks_);
    hooks_->show_grid_only(c);
    select_current_row(c);
    const auto& g = ch[c].grid;
    if (!g.rows[1][1].empty()) {
      timeline_start = g.rows[1][1];
      std::replace(timeline_start.begin(), timeline_start.end(), '/', '-');
      const auto& last = g.rows.back();
      std::string s = last[1];
      std::replace(s.begin(), s.end(), '/', '-');
      if (auto t = ParseDateTimeText(s)) {
        const int dur = seconds_of(last[4].substr(0, 2) + last[4].substr(3, 2) + last[4].substr(6, 2));
        timeline_end = plat::format_time(plat::to_local(plat::from_local(*t) + std::chrono::seconds(dur)));
      }
      timeline_valid = true;
    }
  }
  hooks_->show_timeline(c);
}

std::string RecordingSearch::Find_Synchro_Reco(int c, int row) const {
  const auto& g = ch[c].grid;
  if (row < 1 || row >= int(g.rows.size())) return "";
  const auto& r = g.rows[size_t(row)];
  if (r[0].empty() || r[5].empty()) return "";
  std::string date = r[3];
  date.erase(std::remove(date.begin(), date.end(), '/'), date.end());
  const std::string rest = ch[c].server_name + "\\" + ch[c].camera_name + "\\" + date + "\\" + r[0];
  if (!ch[c].is_remote) return r[5] + ":\\vql-video\\image\\" + rest;
  for (const auto& root : ch[c].roots) {
    const int p = PosNthFromLeft(root, "VQL-VIDEO", 1);
    if (p < 1) continue;
    const size_t after = size_t(p - 1) + 9;
    if (after >= root.size()) continue;
    const char next = root[after];
    const bool match = r[5] == "C" ? next == '\\'
                                   : std::toupper(static_cast<unsigned char>(next)) ==
                                         std::toupper(static_cast<unsigned char>(r[5][0]));
    if (match) return root + rest;
  }
  return "";
}

int RecordingSearch::row_of_recording(int c, const std::string& path) const {
  const auto& g = ch[c].grid;
  const std::string name = last_part(path);
  if (!has_recording_name_length(name) || path.size() < name.size() + 10) return 0;
  // Sorted as the found list is: the day, then the name after its letter.
  const auto key = [](const std::string& day, const std::string& n) { return day + "\\R" + n.substr(1); };
  const std::string wanted = key(path.substr(path.size() - name.size() - 9, 8), name);
  int row = 0;
  for (int r = 1; r <= g.data_rows(); ++r) {
    const auto& cells = g.rows[size_t(r)];
    if (cells[0].empty()) continue;
    if (iequals(cells[0], name) && iequals(Find_Synchro_Reco(c, r), path)) return r;
    std::string day = cells[3];
    day.erase(std::remove(day.begin(), day.end(), '/'), day.end());
    if (!less_nocase(wanted, key(day, cells[0]))) row = r;
  }
  return row;
}

int RecordingSearch::listed_row(int c, const std::string& path) const {
  const auto& g = ch[c].grid;
  const std::string name = last_part(path);
  for (int r = 1; r <= g.data_rows(); ++r)
    if (iequals(g.rows[size_t(r)][0], name) && iequals(Find_Synchro_Reco(c, r), path)) return r;
  return 0;
}

std::string RecordingSearch::next_recording(int c, const std::string& path) const {
  const std::string name = last_part(path);
  if (!has_recording_name_length(name) || path.size() < name.size() + 10) return "";
  // The found list's entries sort by server\camera\day\R<name after its
  // letter>, followed by the root's mark and the letter.
  const std::string day = path.substr(path.size() - name.size() - 9, 8);
  const std::string after = "\\" + day + "\\R" + name.substr(1);
  const std::string filter = upper(event_filter);
  for (const auto& e : ch[c].found) {
    if (e.size() < 2) continue;
    // Every entry of the list is of the channel's camera: its day and name decide.
    const std::string_view key = std::string_view(e).substr(0, e.size() - 2);
    const size_t name_at = key.rfind('\\');
    if (name_at == std::string_view::npos || name_at == 0) continue;
    const size_t day_at = key.rfind('\\', name_at - 1);
    if (day_at == std::string_view::npos || !less_nocase(after, key.substr(day_at))) continue;
    if (filter.find(char(std::toupper(static_cast<unsigned char>(e.back())))) == std::string::npos) continue;
    // Spelt as Find_Synchro_Reco spells a listed one: a local drive's letter upper-case.
    std::string next = entry_path(c, e);
    if (!ch[c].is_remote && !next.empty() && next[0] != '\\')
      next[0] = char(std::toupper(static_cast<unsigned char>(next[0])));
    return next;
  }
  return "";
}

void RecordingSearch::AppendVideoFile(int c) {
  if (ch[c].found.empty()) return;
  BusyScope busy(*hooks_, false);
  const std::string last = entry_path(c, ch[c].found.back());
  const std::string name = last_part(last);
  if (!has_recording_name_length(name) || last.size() < name.size() + 10) return;
  const std::string day_folder = last.substr(0, last.size() - name.size() - 1);  // ...\yyyymmdd
  const std::string camera_folder = day_folder.substr(0, day_folder.size() - 9);
  const auto now = plat::local_time();
  char today[16];
  std::snprintf(today, sizeof today, "%04d%02d%02d", now.year, now.month, now.day);
  const std::string stop = name.substr(9, 6);
  const std::string sk = day_folder + "\\R-" + stop + kStartSuffix;
  const std::string ek = camera_folder + "\\" + today + "\\R-235959-235959-99999.avi";
  const size_t old = ch[c].found.size();
  const std::vector<std::string> before = ch[c].found;
  FindTermFile(sk, ek, event_filter, c);
  if (ch[c].found.size() > old) {
    for (const auto& e : ch[c].found)
      if (!std::binary_search(before.begin(), before.end(), e, less_nocase)) AddToStringGrid(entry_path(c, e), c);
  }
  for (int o = 1; o <= 4; ++o) {
    if (play_mode != 2 && o != selected_channel) continue;
    for (const auto& r : ch[o].roots) FindDateTime(r + ch[o].server_name + "\\" + ch[o].camera_name, o);
  }
  // New days join the date box; the day it shows stays chosen. Its hint may
  // be empty here (Reset and the run's own listing of the whole day clear
  // it), and a box that showed nothing would leave Open, Play and "+"
  // without a date.
  const std::string shown = date_combo.text;
  Cut_Date_ListBox();
  if (date_combo.text.empty() && !shown.empty() && contains_nocase(date_combo.items, shown)) date_combo.text = shown;
  if (c == selected_channel) Show_File_Status_Bar(c);
}

void RecordingSearch::ResumeZoomInFile(int c, bool redraw) {
  const auto& g = ch[c].grid;
  if ((!timeline_valid || (!g.has_data() && zoom_count <= 0)) && g.data_rows() == int(ch[c].found.size())) return;
  zoom_count = 0;
  date_combo.hint.clear();
  ClearStringGridSig(c);
  std::string start, end;
  if (day_range(ch[c].date, start, end)) FindRecordList(start, end, c);
  if (!ch[c].grid.rows[1][1].empty()) {
    Show_File_Status_Bar(c);
  } else if (redraw) {
    hooks_->show_timeline(c);
  }
}

}  // namespace reeldesk
