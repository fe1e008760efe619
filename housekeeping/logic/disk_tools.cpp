/*
 * Builds the command line of a disk tool, decides whether its target must be refused, and gathers
 * the figures shown for a drive. A drive letter or disk name goes through DeviceOf to a host
 * device, which DiskToolCommand puts into the tool's arguments for StartTool to run. Neither of
 * those two asks ToolTargetRefusal, so a caller must ask it first and go on only when it returns
 * an empty text.
 */
#include "housekeeping/logic/disk_tools.h"

#include <cstdio>
#include <functional>

#include "platform/block_devices.h"
#include "platform/files.h"
#include "platform/host_settings.h"
#include "platform/launch.h"
#include "platform/text.h"

namespace housekeeping {

namespace {

const char* tool_key(DiskTool t) {
  switch (t) {
    case DiskTool::ScanDisk: return "ScanDisk";
    case DiskTool::Defrag: return "Defrag";
    case DiskTool::Image: return "Image";
    case DiskTool::Format: return "Format";
  }
  return "";
}

// Debian's tools: a read-only file-system check, a fragmentation report,
// the partition image written with partclone, a FAT file system.
const char* tool_default(DiskTool t) {
  switch (t) {
    case DiskTool::ScanDisk: return "fsck -n %d";
    case DiskTool::Defrag: return "e4defrag -c %d";
    case DiskTool::Image: return "partclone.restore -s Fdisk.gho -o %d";
    case DiskTool::Format: return "mkfs.vfat %d";
  }
  return "";
}

// Stops at the first locked file. Image itself is depth 0, so servers, cameras and days are listed
// at depths 1 to 3; the limit of 4 allows one level more and bounds the walk.
bool in_use_walk(const std::string& dir, int depth) {
  for (const auto& e : plat::list_directory(dir, "*")) {
    const std::string p = dir + "\\" + e.name;
    if (e.is_dir) {
      if (depth < 4 && in_use_walk(p, depth + 1)) return true;
    } else if (plat::is_write_locked(p)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The line is split before the device is put in, so a device name with blanks stays one argument.
// Each search resumes behind the inserted text, so a "%d" within the device name is not replaced
// again.
std::vector<std::string> DiskToolCommand(DiskTool t, std::string_view device) {
  std::string line = plat::platform_setting("DiskTools", tool_key(t), "");
  if (line.empty()) line = tool_default(t);
  std::vector<std::string> argv = plat::split_command_line(line);
  for (auto& a : argv)
    for (size_t at = a.find("%d"); at != std::string::npos; at = a.find("%d", at + device.size()))
      a.replace(at, 2, device);
  return argv;
}

std::string DeviceOf(std::string_view name) {
  return plat::platform_setting("Devices", name, "");
}

bool RecordingsInUse(char letter) {
  return in_use_walk(std::string(1, letter) + ":\\Vql-Video\\Image", 0);
}

std::string ToolTargetRefusal(std::string_view name) {
  const std::string dev = DeviceOf(name);
  if (name.size() == 1 && (name[0] == 'C' || name[0] == 'c'))
    return "drive C: holds the system";
  if (name.size() == 1 && RecordingsInUse(name[0]))
    return std::string("drive ") + std::string(name) + ": holds recordings in use";
  // Must come before the prefix test at the end: an empty text is a prefix of every device and
  // would match any busy drive.
  if (dev.empty()) return "no device is configured for " + std::string(name);
  // Whatever the settings say: a device that holds a mounted file system
  // (itself, a partition of it or a device built on it), which covers the
  // system's drive and every drive the recorder writes to.
  if (auto number = plat::block_device_number(dev)) {
    const auto mounts = plat::mounts_on_device(*number);
    if (!mounts.empty()) {
      std::string where;
      for (const auto& m : mounts) where += (where.empty() ? "" : ", ") + m.mount_point;
      return dev + " holds a mounted file system (" + where + ")";
    }
  }
  // A disk that holds (or a drive that is) the system's or a busy drive's device.
  for (char d = 'C'; d <= 'Z'; ++d) {
    if (plat::drive_type(d) == plat::DriveType::Absent && d != 'C') continue;
    if (d != 'C' && !RecordingsInUse(d)) continue;
    const std::string busy = DeviceOf(std::string(1, d));
    // Compared as a prefix so that a whole disk is refused for its partition: /dev/sdb is refused
    // when busy drive D is configured as /dev/sdb1.
    if (!busy.empty() && busy.rfind(dev, 0) == 0)
      return dev + " holds drive " + std::string(1, d) + ":";
  }
  return "";
}

std::string FormatMB(double mb) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", mb);
  std::string s = buf;
  size_t dot = s.find('.');
  // Commas go in from the right, so the positions still to come do not shift: 1234567.9 has its
  // dot at 7, gets commas at 4 and then 1, and becomes 1,234,567.9.
  for (int i = static_cast<int>(dot) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s + "MB";
}

DriveInfo DriveInformation(std::string_view combo_text) {
  DriveInfo info;
  if (combo_text.empty()) {
    info.type = plat::text(90);
    return info;
  }
  const char letter = combo_text[0];
  const auto t = plat::drive_type(letter);
  info.type = t == plat::DriveType::Fixed ? plat::text(68)
              : (letter > 'B' ? plat::text(69) : plat::text(89));
  info.label = plat::volume_label(letter);
  if (auto s = plat::disk_space(letter)) {
    info.total_mb = double(s->total) / 1024 / 1024;
    info.free_mb = double(s->free) / 1024 / 1024;
    // Free space is capped at the total, as the unsigned subtraction would otherwise wrap to a
    // huge number.
    info.used_mb = double(s->total - std::min(s->free, s->total)) / 1024 / 1024;
  }
  return info;
}

std::optional<int> StartTool(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  return plat::spawn_process(argv);
}

}  // namespace housekeeping
