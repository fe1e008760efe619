/*
 * Turns a folder's snapshot names into a time-sorted list of keys and moves a five-slot window and
 * a selection over it. Scan accepts, filters and sorts names into keys_, from which paths and time
 * texts are rebuilt on demand. The selected position is page_start + selection, and next_start is
 * where NextPage goes. Scan leaves all three alone, so FiltersChanged resets them first.
 * BuildCameraList reads keys_ and so needs an earlier Scan, while Scan's camera filter looks
 * titles up in the map it builds.
 */
#include "snapshelf/logic/photo_list.h"

#include <algorithm>
#include <cctype>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace snapshelf {

namespace {

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

int number(std::string_view s) {
  int v = 0;
  // There is no check here: callers pass at most four characters already tested by digits, so v
  // cannot pass 9999.
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool valid_date_time(std::string_view d, std::string_view t) {
  if (d.size() != 8 || t.size() != 6 || !digits(d) || !digits(t)) return false;
  const int y = number(d.substr(0, 4)), m = number(d.substr(4, 2)), day = number(d.substr(6, 2));
  const int hh = number(t.substr(0, 2)), mm = number(t.substr(2, 2)), ss = number(t.substr(4, 2));
  if (y < 1 || m < 1 || m > 12 || day < 1 || hh > 23 || mm > 59 || ss > 59) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February gains a day in leap years: 20040229 passes, 20030229 and 19000229 do not.
  return day <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

constexpr size_t kTail = 20;  // "-yyyymmdd-hhmmss.bmp"

}  // namespace

bool IsPhotoName(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".bmp") return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  // For 1-20030415-120000 n is 17, with the dashes at indexes 1 and 10; a two-digit camera moves
  // both by one.
  const size_t n = stem.size();
  // A camera number of one or two characters.
  if (n != 17 && n != 18) return false;
  // Characters n-6 and n-15, counted from 1, are the two dashes.
  if (stem[n - 7] != '-' || stem[n - 16] != '-') return false;
  if (!digits(stem.substr(0, n - 16))) return false;
  return valid_date_time(stem.substr(n - 15, 8), stem.substr(n - 6, 6));
}

std::string PhotoKey(std::string_view name) {
  // Needs a name of at least 20 characters, which IsPhotoName ensures; a shorter one would wrap
  // the subtraction and make substr throw. 1-20030415-120000.bmp becomes -20030415-120000.bmp1.
  return std::string(name.substr(name.size() - kTail)) + std::string(name.substr(0, name.size() - kTail));
}

std::string KeyCamera(std::string_view key) { return key.size() > kTail ? std::string(key.substr(kTail)) : ""; }

std::string DescribePhotoName(std::string_view key) {
  // "-yyyymmdd-hhmmss.bmp"
  if (key.size() < kTail) return {};
  const std::string_view d = key.substr(1, 8), t = key.substr(10, 6);
  std::string out;
  out.append(d.substr(0, 4)).append("-").append(d.substr(4, 2)).append("-").append(d.substr(6, 2));
  out.append(" ").append(t.substr(0, 2)).append(":").append(t.substr(2, 2)).append(":").append(t.substr(4, 2));
  return out;
}

std::string PhotoFolder(const std::vector<std::string>& args) {
  if (!args.empty() && !args[0].empty() && plat::directory_exists(args[0])) {
    std::string f = args[0];
    // PathOf joins folder and name without a separator, so the backslash must be there.
    if (f.back() != '\\') f += '\\';
    return f;
  }
  return kDefaultPhotoFolder;
}

std::string CameraTitle(std::string_view camera) {
  const std::string section = "Camera_" + std::string(camera);
  std::string t = plat::get_private_profile_string(section, "CameraTitle", section, kCameraIni);
  // At most 255 characters, whatever bytes each takes.
  t.resize(plat::first_characters(t, 255).size());
  return t;
}

PhotoList::PhotoList(std::string folder) : folder_(std::move(folder)) {}

std::string PhotoList::PathOf(int position) const {
  if (position < 0 || position >= int(keys_.size())) return {};
  const std::string& k = keys_[size_t(position)];
  // Undoes PhotoKey: the camera number goes back in front of the tail, which kept the extension's
  // letter case.
  return folder_ + KeyCamera(k) + k.substr(0, kTail);
}

void PhotoList::Scan() {
  keys_.clear();
  std::string camera_filter;
  bool camera_known = false;
  if (filters.camera_on) {
    auto it = title_camera_.find(filters.camera_title);
    if (it != title_camera_.end()) {
      camera_filter = it->second;
      camera_known = true;
    }
  }
  const std::string from = filters.start_date + " " + filters.start_time;
  const std::string to = filters.end_date + " " + filters.end_time;
  for (const plat::DirEntry& e : plat::list_directory(folder_, "*.bmp")) {
    // Folders named like photos are listed too, as the folder search has
    // always returned them; they show as unreadable pictures.
    if (!IsPhotoName(e.name)) continue;
    const std::string key = PhotoKey(e.name);
    // With no title to match (no photo when the list was built), the camera
    // filter keeps every photo.
    if (camera_known && KeyCamera(key) != camera_filter) continue;
    const std::string when = DescribePhotoName(key);
    // String order is time order only while the filter texts have the same zero-padded, year-first
    // form as when. A photo exactly at either end stays.
    if (filters.start_on && when < from) continue;
    if (filters.end_on && when > to) continue;
    keys_.push_back(key);
  }
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
}

void PhotoList::BuildCameraList() {
  titles_.clear();
  title_camera_.clear();
  for (const std::string& k : keys_) {
    const std::string cam = KeyCamera(k);
    const std::string title = CameraTitle(cam);
    // emplace keeps an existing entry, so when cameras share a title, the one whose key sorts
    // first, by earliest photo, keeps it.
    if (title_camera_.emplace(title, cam).second) titles_.push_back(title);
  }
  std::sort(titles_.begin(), titles_.end());
}

void PhotoList::FiltersChanged() {
  page_start = next_start = selection = 0;
  Scan();
  NextPage();
}

std::array<Slot, kSlots> PhotoList::Page() const {
  std::array<Slot, kSlots> page;
  for (int i = 0; i < kSlots; ++i) {
    const int pos = page_start + i;
    if (pos < 0 || pos >= int(keys_.size())) continue;
    Slot& s = page[size_t(i)];
    s.filled = true;
    s.position = pos;
    s.path = PathOf(pos);
    s.title = CameraTitle(KeyCamera(keys_[size_t(pos)]));
    s.time = DescribePhotoName(keys_[size_t(pos)]);
  }
  return page;
}

bool PhotoList::ShowPage() {
  const auto page = Page();
  int last = -1;
  for (int i = 0; i < kSlots; ++i)
    if (page[size_t(i)].filled) last = i;
  if (last < 0) return false;
  // Slot 4 kept from a full page becomes slot 1 on a page of two.
  selection = std::min(selection, last);
  return true;
}

void PhotoList::NextPage() {
  if (next_start >= 0 && next_start < int(keys_.size())) {
    page_start = next_start;
    // This may pass the end: 12 photos give pages at 0, 5 and 10 and leave next_start at 15, so
    // further calls stay on the last page.
    next_start += kSlots;
  }
  ShowPage();
}

void PhotoList::PreviousPage() {
  if (page_start > 0) {
    next_start = page_start;
    page_start -= kSlots;
    // Single steps can leave page_start off a multiple of five: from 3 it would go to -2, so the
    // first page is shown instead.
    if (page_start < 0) {
      page_start = 0;
      next_start = kSlots;
    }
  }
  ShowPage();
}

PhotoList::Step PhotoList::PreviousMove() {
  if (selection > 0) {
    --selection;
    return Step::InPlace;
  }
  if (page_start > 0) {
    --page_start;
    --next_start;
    ShowPage();
    return Step::PageShown;
  }
  return Step::None;
}

PhotoList::Step PhotoList::NextMove() {
  const int pos = page_start + selection;
  if (pos >= int(keys_.size())) return Step::None;
  const int last = int(keys_.size()) - 1;
  if (selection == kSlots - 1) {
    if (pos < last) {
      ++page_start;
      ++next_start;
      ShowPage();
      return Step::PageShown;
    }
    return Step::None;
  }
  if (pos < last) {
    ++selection;
    return Step::InPlace;
  }
  return Step::None;
}

void PhotoList::Select(int slot) {
  if (slot >= 0 && slot < kSlots && page_start + slot < int(keys_.size())) selection = slot;
}

std::string PhotoList::SelectedPath() const { return PathOf(page_start + selection); }

bool PhotoList::DeleteSelected(std::string* error) {
  if (keys_.empty()) return true;
  const int pos = page_start + selection;
  if (pos < 0 || pos >= int(keys_.size())) return true;
  const std::string path = PathOf(pos);
  // A failed delete counts only if something is still at the path; an entry whose file is already
  // gone is dropped as usual.
  if (!plat::delete_file(path) && (plat::file_exists(path) || plat::directory_exists(path))) {
    if (error) *error = path;
    return false;
  }
  keys_.erase(keys_.begin() + pos);
  const int size = int(keys_.size());
  // The window now reaches the end, so it moves back to finish at the last photo. Deleting the
  // last of 12 with page_start 10 leaves 11: page_start becomes 6 and slot 4 selects index 10.
  if (next_start >= size) {
    if (pos >= size) selection = kSlots - 1;
    next_start = size;
    page_start = size - kSlots;
    // With fewer than five left, ShowPage then brings the selection back to the last filled slot.
    if (page_start < 0) {
      page_start = 0;
      next_start = kSlots;
    }
  }
  ShowPage();
  return true;
}

std::string WithBmpExtension(const std::string& host_name) {
  const size_t slash = host_name.find_last_of('/');
  const size_t dot = host_name.find_last_of('.');
  // A dot before the last slash belongs to a folder: /a.b/photo becomes /a.b/photo.bmp, while
  // /a/x.jpg becomes /a/x.bmp.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return host_name.substr(0, dot) + ".bmp";
  return host_name + ".bmp";
}

}  // namespace snapshelf
