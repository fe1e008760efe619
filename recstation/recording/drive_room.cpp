/*
 * Adds up the alarm files kept on a recording drive, works out how much room the drive has for
 * recordings, and words the report lines for a shortage. The scan returns bytes while the room,
 * the crowding test and the lines work in MB, so a caller has to convert between them. The
 * functions share no state, and only the last one writes to disk.
 */
#include "recstation/recording/drive_room.h"

#include <algorithm>
#include <cctype>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/tree_nofollow.h"

namespace rec {
namespace {

// Checks the form alone, eight digits, so 20281399 passes too.
bool date_folder(const std::string& n) {
  if (n.size() != 8) return false;
  for (char c : n)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string mb(uint64_t n) { return std::to_string(n) + " MB"; }

std::string names_of(const std::vector<std::string>& cameras) {
  std::string names;
  for (const std::string& c : cameras) names += (names.empty() ? "" : ", ") + c;
  return names;
}

}  // namespace

// Descends computer, camera and day folders under Image. Links are left out of the sum, and so are
// files in folders whose name is not eight digits.
uint64_t AlarmRecordingBytes(char drive) {
  uint64_t bytes = 0;
  const std::string image = std::string(1, drive) + ":\\Vql-Video\\Image";
  for (const auto& computer : plat::list_directory_nofollow(image)) {
    if (!computer.is_dir) continue;
    const std::string cdir = plat::path_join(image, computer.name);
    for (const auto& camera : plat::list_directory_nofollow(cdir)) {
      if (!camera.is_dir) continue;
      const std::string kdir = plat::path_join(cdir, camera.name);
      for (const auto& day : plat::list_directory_nofollow(kdir)) {
        if (!day.is_dir || !date_folder(day.name)) continue;
        for (const auto& f : plat::list_directory_nofollow(plat::path_join(kdir, day.name), "A-*.AVI"))
          if (!f.is_dir && !f.is_link) bytes += f.size;
      }
    }
  }
  return bytes;
}

std::string CameraLabel(int camera, const std::string& title) {
  return "Camera " + std::to_string(camera) + (title.empty() ? "" : " (" + title + ")");
}

std::string NoRoomCameraLine(const std::string& camera, const std::vector<DriveSpaceMB>& drives) {
  std::string free;
  for (const DriveSpaceMB& d : drives) {
    if (!free.empty()) free += ", ";
    // A negative figure is shown as 0 MB; cast to unsigned as it stands, it would print as a huge
    // number.
    free += std::string(1, d.letter) + ": " + mb(uint64_t(std::max<int64_t>(d.free_mb, 0)));
  }
  return camera + " cannot start a file for lack of space: no recording drive has more than the " +
         mb(uint64_t(kReserveMB)) + " reserve free (" + free + " free)";
}

std::string KeptAlarmsLine(char drive, uint64_t alarm_mb, uint64_t room_mb, const std::vector<std::string>& cameras) {
  return std::string("Drive ") + drive + ": kept alarm recordings take " + mb(alarm_mb) + " of the " + mb(room_mb) +
         " it has for recordings above the " + mb(uint64_t(kReserveMB)) +
         " reserve and leave less than one span of every recording camera needs; cannot record: " + names_of(cameras);
}

std::string KeptAlarmsErasingLine(char drive, uint64_t alarm_mb, uint64_t room_mb,
                                  const std::vector<std::string>& cameras) {
  return std::string("Drive ") + drive + ": kept alarm recordings take " + mb(alarm_mb) + " of the " + mb(room_mb) +
         " it keeps for recordings and leave less than one span of every recording camera needs; "
         "their finished files are erased at once, recordings cannot be kept: " +
         names_of(cameras);
}

// With circular_mb 1000, a drive 3000 MB above the reserve has 2000 MB of room, while one 800 MB
// above it gets half, 400. The first test keeps the later subtractions positive before the
// unsigned casts.
uint64_t RecordingRoomMB(int64_t total_mb, int64_t circular_mb) {
  if (total_mb <= kReserveMB) return 0;
  if (total_mb > kReserveMB + circular_mb) return uint64_t(total_mb - kReserveMB - circular_mb);
  return uint64_t(total_mb - kReserveMB) / 2;
}

// An exact fit is enough: 400 alarm and 600 needed in 1000 is false, 601 needed is true. Without
// alarm files the answer is false however small the room.
bool KeptAlarmsCrowdOut(uint64_t alarm_mb, uint64_t room_mb, uint64_t need_mb) {
  return alarm_mb > 0 && alarm_mb + need_mb > room_mb;
}

// The text must be UTF-8, since the whole line is converted to code page 936 before it is
// appended.
void AppendDiskReclaimReport(const std::string& text) {
  const std::string line = plat::format_time(plat::local_time()) + " " + text + "\r\n";
  plat::append_file(kDiskReclaimReport, plat::utf8_to_cp936(line));
}

}  // namespace rec
