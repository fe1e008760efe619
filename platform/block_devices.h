// The host's block devices as drive types and the disk tools need them: what
// kind of device a file system lies on (optical, removable, fixed), its
// volume label, and which mounted file systems a device holds. Read from the
// system's own reports: the mount table (/proc/self/mountinfo), the device
// tree (/sys/dev/block) and the udev label links (/dev/disk/by-label).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct DeviceNumber {
  unsigned major = 0, minor = 0;
  bool operator==(const DeviceNumber&) const = default;
};

enum class MediaKind { Unknown, Fixed, Removable, Optical };

// The device number of a block device node ("/dev/sda1"); nullopt for a path
// that is no block device.
std::optional<DeviceNumber> block_device_number(std::string_view device_path);

// The block device that holds the file system of a host path: the path's own
// device number, or, for a file system that reports none of its own (device
// numbers with major 0), the block device the mount table names as its source.
std::optional<DeviceNumber> device_of_host_path(const std::string& host_path);

// True when the host folder is a mount point of its own (its file system is
// not its parent's).
bool is_mount_point(const std::string& host_folder);

// What the device tree reports for a device: optical (a CD or DVD drive),
// removable (the disk, or the disk of a partition, is marked removable), or
// fixed; Unknown when the device tree does not know it.
MediaKind media_kind(DeviceNumber dev, const std::string& sys_root = "/sys");

// The label a file system on the device carries, from the udev label links;
// "" when it has none.
std::string volume_label_of(DeviceNumber dev, const std::string& by_label = "/dev/disk/by-label");

struct MountedFileSystem {
  std::string mount_point;
  std::string source;  // as the mount table names it ("/dev/vda1")
};
// The mounted file systems that lie on a device: on the device itself, on
// any of its partitions, or on a device built on top of one of those (device
// mapper, RAID, in the device tree's "holders"), found in the mount table by
// device number. Empty when the device holds none.
std::vector<MountedFileSystem> mounts_on_device(DeviceNumber dev, const std::string& sys_root = "/sys",
                                                const std::string& mount_table = "/proc/self/mountinfo");

}  // namespace plat
