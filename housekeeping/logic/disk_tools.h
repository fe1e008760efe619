// The disk page's tools: configured commands run as argument lists (never
// through a shell), the drive information shown before formatting, and the
// guard that keeps imaging and formatting off the system's drive and off a
// drive whose recordings are in use.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace housekeeping {

enum class DiskTool { ScanDisk, Defrag, Image, Format };

// The tool's argument list from the platform setting [DiskTools] <name>
// (ScanDisk, Defrag, Image, Format; split as a command line), else the
// Debian default; "%d" in an argument becomes the target device.
std::vector<std::string> DiskToolCommand(DiskTool t, std::string_view device);
// The host device of a drive letter ("D") or a disk ("Disk_2"): the platform
// setting [Devices] <name>, "" when none is configured.
std::string DeviceOf(std::string_view name);
// True when some recording below X:\Vql-Video\Image is still being written.
bool RecordingsInUse(char letter);
// "" when the tool may run on the drive or disk, else why not: the system's
// drive C, a drive whose recordings are in use, no device configured, a
// device that holds a mounted file system (found in the system's mount
// table by device number, through partitions and the devices built on it),
// or a device configured as or above one of those drives.
std::string ToolTargetRefusal(std::string_view name);

struct DriveInfo {
  std::string type;  // the type text
  std::string label;
  double used_mb = 0, free_mb = 0, total_mb = 0;
};
DriveInfo DriveInformation(std::string_view combo_text);
// "1,234.5MB"
std::string FormatMB(double mb);

// Starts a tool; the process id, or nullopt when it cannot be started.
std::optional<int> StartTool(const std::vector<std::string>& argv);

}  // namespace housekeeping
