// The photo manager's logic: which files of the photo folder are snapshots,
// the sorted photo list and its filters, the camera titles, paging five
// thumbnails at a time, the selection, deleting and saving a copy. Plain C++
// over the platform layer; the window shows what this holds.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snapshelf {

inline constexpr int kSlots = 5;
inline constexpr const char* kDefaultPhotoFolder = "c:\\vql-video\\photo\\";
inline constexpr const char* kCameraIni = "C:\\vql-video\\VQLCamera.ini";
// Separates a camera title from its camera number in the title list.
inline constexpr const char* kTitleMark = "KZC:ORVN:";

// A snapshot's name: "<camera>-<yyyymmdd>-<hhmmss>.bmp", camera one or two
// digits, a real date and time.
bool IsPhotoName(std::string_view file_name);
// The list key of an accepted name: its last 20 characters (dash, date, dash,
// time, ".bmp") followed by the camera number, so keys sort by time first.
std::string PhotoKey(std::string_view file_name);
// The camera number of a key (what follows its 20-character tail).
std::string KeyCamera(std::string_view key);
// "yyyy-mm-dd hh:mm:ss" of a key.
std::string DescribePhotoName(std::string_view key);
// The photo folder from the first argument: an existing folder with a "\"
// at its end, otherwise the default folder.
std::string PhotoFolder(const std::vector<std::string>& args);
// The title the recorder gives camera c ("Camera_<c>" when it has none).
std::string CameraTitle(std::string_view camera);

struct Filters {
  bool camera_on = false;
  std::string camera_title;
  bool start_on = false;
  std::string start_date = "2003-01-01", start_time = "00:00:00";
  bool end_on = false;
  std::string end_date, end_time = "00:00:00";
};

// One thumbnail place: the list position it shows, or none.
struct Slot {
  bool filled = false;
  int position = -1;
  std::string path, title, time;
};

class PhotoList {
 public:
  explicit PhotoList(std::string folder);

  const std::string& folder() const { return folder_; }
  // ScanPhotoFolder: the folder's accepted names that pass the filters on.
  void Scan();
  // The distinct camera titles, sorted, each with the first camera number
  // met under it (built once, from every photo).
  void BuildCameraList();
  const std::vector<std::string>& camera_titles() const { return titles_; }

  Filters filters;
  // A filter changed: back to the first page, slot 0, and scan again.
  void FiltersChanged();

  const std::vector<std::string>& keys() const { return keys_; }
  std::string PathOf(int position) const;

  // Paging and the selection.
  int page_start = 0;
  int next_start = 0;
  int selection = 0;
  std::array<Slot, kSlots> Page() const;
  // Shows the page: the selection is moved onto the last filled slot when it
  // points past it. False when the page holds no photo.
  bool ShowPage();
  void NextPage();
  void PreviousPage();
  // The large view after a step: unchanged, the photo loaded where the
  // picture stands, or the page shown again (the photo centred).
  enum class Step { None, InPlace, PageShown };
  Step PreviousMove();
  Step NextMove();
  void Select(int slot);
  // The selected photo's path, or "" when the selected slot is empty.
  std::string SelectedPath() const;

  // Deletes the selected photo's file and its entry. A file that is still
  // there afterwards keeps its entry: false with the reason in *error.
  bool DeleteSelected(std::string* error);

 private:
  std::string folder_;
  std::vector<std::string> keys_;                 // sorted, each once
  std::vector<std::string> titles_;               // sorted, each once
  std::map<std::string, std::string> title_camera_;  // title -> first camera number
};

// The host name with the extension ".bmp" forced on it.
std::string WithBmpExtension(const std::string& host_name);

}  // namespace snapshelf
