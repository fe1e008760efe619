#include "outside/diskreclaim/diskreclaim.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/tree_nofollow.h"

namespace {

constexpr const char* kReportFile = "C:\\Vql-Video\\Diskreclaim.txt";
constexpr uint64_t kMB = 1048576;

struct Settings {
  bool initialised = false;
  uint32_t drive_mask = 0;
  bool delete_alarm = false;
  uint64_t reserve_mb = 2000;
  uint64_t circular_mb = 0;
};

std::mutex g_mu;  // the recorder calls from one thread; this keeps any other safe
Settings g_settings;
// Drives whose shortage could not be mended were reported once; the report
// comes again when the drive had room in between.
std::array<bool, 26> g_short_reported{};
// Links found in the recording tree: each is reported once.
std::vector<std::string> g_links_reported;
// The lower target each small drive was last given, reported when it is
// first given (0: none reported).
std::array<uint64_t, 26> g_small_target_reported{};

bool digits(const std::string& s, size_t from, size_t n) {
  if (s.size() < from + n) return false;
  for (size_t i = from; i < from + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// <L>-<hhmmss>.AVI or <L>-<hhmmss>-<hhmmss>-<n...>.AVI, L one of A P R S.
bool recording_name(const std::string& n) {
  if (n.size() < 12) return false;
  const char l = char(std::toupper(static_cast<unsigned char>(n[0])));
  if (l != 'A' && l != 'P' && l != 'R' && l != 'S') return false;
  if (n[1] != '-' || !digits(n, 2, 6)) return false;
  std::string ext = n.substr(n.size() - 4);
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (ext != ".AVI") return false;
  if (n.size() == 12) return true;
  // The finished form: "-hhmmss-" then the count (at least five digits).
  return n.size() >= 25 && n[8] == '-' && digits(n, 9, 6) && n[15] == '-' &&
         digits(n, 16, n.size() - 20);
}

bool date_folder(const std::string& n) { return n.size() == 8 && digits(n, 0, 8); }

struct Recording {
  std::string day;    // yyyymmdd
  std::string start;  // hhmmss
  std::string path;   // Windows path
  std::string folder;
  uint64_t size = 0;
  bool alarm = false;
};

void report(const std::string& text);

// The entries of a folder of the tree as they stand. A link among them is
// never followed: what it leads to may lie anywhere, and erasing there would
// take files that are no recordings of this drive. Each link is reported once.
std::vector<plat::DirEntry> tree_entries(const std::string& dir, std::string_view pattern = "*") {
  std::vector<plat::DirEntry> out = plat::list_directory_nofollow(dir, pattern);
  for (const auto& e : out) {
    if (!e.is_link) continue;
    const std::string path = plat::path_join(dir, e.name);
    if (std::find(g_links_reported.begin(), g_links_reported.end(), path) != g_links_reported.end()) continue;
    g_links_reported.push_back(path);
    report("Link not followed: " + path);
  }
  return out;
}

std::vector<Recording> recordings_of(char drive) {
  std::vector<Recording> out;
  const std::string image = std::string(1, drive) + ":\\Vql-Video\\Image";
  for (const auto& computer : tree_entries(image)) {
    if (!computer.is_dir) continue;
    const std::string cdir = plat::path_join(image, computer.name);
    for (const auto& camera : tree_entries(cdir)) {
      if (!camera.is_dir) continue;
      const std::string kdir = plat::path_join(cdir, camera.name);
      for (const auto& day : tree_entries(kdir)) {
        if (!day.is_dir || !date_folder(day.name)) continue;
        const std::string ddir = plat::path_join(kdir, day.name);
        for (const auto& f : tree_entries(ddir, "*.avi")) {
          if (f.is_dir || f.is_link || !recording_name(f.name)) continue;
          Recording r;
          r.day = day.name;
          r.start = f.name.substr(2, 6);
          r.path = plat::path_join(ddir, f.name);
          r.folder = ddir;
          r.size = f.size;
          r.alarm = std::toupper(static_cast<unsigned char>(f.name[0])) == 'A';
          out.push_back(std::move(r));
        }
      }
    }
  }
  // Oldest first: by day, then start time; the path keeps the order stable.
  std::sort(out.begin(), out.end(), [](const Recording& a, const Recording& b) {
    if (a.day != b.day) return a.day < b.day;
    if (a.start != b.start) return a.start < b.start;
    return a.path < b.path;
  });
  return out;
}

void report(const std::string& text) {
  const std::string line = plat::format_time(plat::local_time()) + " " + text + "\r\n";
  plat::append_file(kReportFile, plat::utf8_to_cp936(line));
}

std::optional<uint64_t> free_mb(char drive) {
  const auto s = plat::disk_space(drive);
  if (!s) return std::nullopt;
  return s->free / kMB;
}

// The free space to keep on a drive of total_mb: reserve + circular space
// where the drive is larger than that. A drive no larger can never have it
// free, and chasing it would erase every recording there; the recorder
// records on a drive while it has more than the reserve free, so such a
// drive keeps the reserve and half of its room above it (at least 1 MB,
// the least that keeps it usable): the other half holds the newest
// recordings, the half kept free takes what the open files add between
// passes. A drive no larger than the reserve is never recorded on, and
// nothing is erased there (nullopt). Said once per drive and target.
std::optional<uint64_t> target_of(char drive, uint64_t total_mb, const Settings& s) {
  const uint64_t wanted = s.reserve_mb + s.circular_mb;
  if (total_mb > wanted) return wanted;
  const size_t index = size_t(drive - 'A');
  const std::string size = std::string("Drive ") + drive + ": " + std::to_string(total_mb) + " MB in all ";
  if (total_mb <= s.reserve_mb) {
    if (g_small_target_reported[index] != UINT64_MAX)
      report(size + "cannot have more than the " + std::to_string(s.reserve_mb) +
             " MB reserve free: no recording is erased there");
    g_small_target_reported[index] = UINT64_MAX;
    return std::nullopt;
  }
  const uint64_t target = s.reserve_mb + (total_mb - s.reserve_mb + 1) / 2;
  if (g_small_target_reported[index] != target)
    report(size + "cannot have " + std::to_string(wanted) + " MB free (" + std::to_string(s.reserve_mb) +
           " MB reserve + " + std::to_string(s.circular_mb) + " MB circular space): kept at " +
           std::to_string(target) + " MB free, the reserve and half the room above it");
  g_small_target_reported[index] = target;
  return target;
}

int erase_on(char drive, const Settings& s) {
  const auto space = plat::disk_space(drive);
  if (!space) return 0;
  const std::optional<uint64_t> wanted = target_of(drive, space->total / kMB, s);
  if (!wanted) return 0;
  const uint64_t target = *wanted;
  std::optional<uint64_t> free = space->free / kMB;
  const size_t index = size_t(drive - 'A');
  if (*free >= target) {
    g_short_reported[index] = false;
    return 0;
  }
  int erased = 0;
  for (const Recording& r : recordings_of(drive)) {
    if (r.alarm && !s.delete_alarm) continue;
    // Being written, or written and not yet given its final name: the
    // recorder holds it until it is named. A file a crash left unfinished
    // is held by nobody and goes like any other. A file the writer has
    // just made and not yet locked is made again by it.
    if (plat::erase_file_if_unused_nofollow(r.path) != plat::EraseIfUnused::Erased) continue;
    ++erased;
    report("Erased " + r.path + " (" + std::to_string(r.size) + " bytes)");
    // Left empty: removed, unless the recorder holds it to make a file in it.
    plat::remove_empty_directory_nofollow(r.folder);
    free = free_mb(drive);
    if (!free || *free >= target) break;
  }
  if (free && *free < target && !g_short_reported[index]) {
    g_short_reported[index] = true;
    report(std::string("Drive ") + drive + ": still short of space: " + std::to_string(*free) +
           " MB free, " + std::to_string(target) + " MB wanted");
  } else if (free && *free >= target) {
    g_short_reported[index] = false;
  }
  return erased;
}

}  // namespace

DISKRECLAIM_API int32_t Space_InitDll(uint32_t drive_mask, uint8_t delete_alarm_files,
                                      uint32_t reserve_mb, uint16_t circular_mb) {
  std::lock_guard lk(g_mu);
  g_settings.initialised = true;
  g_settings.drive_mask = drive_mask;
  g_settings.delete_alarm = delete_alarm_files != 0;
  g_settings.reserve_mb = reserve_mb;
  g_settings.circular_mb = circular_mb;
  g_short_reported.fill(false);
  g_links_reported.clear();
  g_small_target_reported.fill(0);
  return 1;
}

DISKRECLAIM_API int32_t Space_EraseLongTimeFile(void) {
  std::lock_guard lk(g_mu);
  if (!g_settings.initialised) return 0;
  int32_t erased = 0;
  for (char d = 'C'; d <= 'Z'; ++d) {
    if ((g_settings.drive_mask & (1u << (d - 'A'))) == 0) continue;
    const plat::DriveType t = plat::drive_type(d);
    if (t != plat::DriveType::Fixed && t != plat::DriveType::Removable) continue;
    erased += erase_on(d, g_settings);
  }
  return erased;
}

DISKRECLAIM_API void Space_UnInitDll(void) {
  std::lock_guard lk(g_mu);
  g_settings = Settings{};
}
