/*
 * Answers questions about block devices, such as their number, kind of medium, label and mounted
 * file systems, from stat, sysfs, the udev label links and the kernel's mount table. A device is
 * identified by its major and minor number throughout; device_dir turns that into a sysfs path and
 * parse_number reads it back from text. Nothing is cached, so each call sees the system as it is
 * then. What cannot be read gives an empty or unknown result, not an error. The sysfs root, label
 * folder and mount table are parameters where a caller may supply others.
 */
#include "platform/block_devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "platform/host_file.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

// A file that cannot be read gives the same empty text as an empty one, so comparisons with "1" or
// "5" and parse_number simply do not match.
std::string trimmed_file(const fs::path& p) {
  auto bytes = host::read_regular(p.c_str());
  if (!bytes) return "";
  std::string s = std::move(*bytes);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Takes exactly digits, a colon and digits: "8:1" is major 8, minor 1, while "8:", ":1" and
// "8:1:2" are refused.
std::optional<DeviceNumber> parse_number(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= s.size()) return std::nullopt;
  DeviceNumber d;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == colon) continue;
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    unsigned& part = i < colon ? d.major : d.minor;
    part = part * 10 + unsigned(s[i] - '0');
  }
  return d;
}

std::string number_text(DeviceNumber d) { return std::to_string(d.major) + ":" + std::to_string(d.minor); }

fs::path device_dir(DeviceNumber d, const std::string& sys_root) {
  return fs::path(sys_root) / "dev" / "block" / number_text(d);
}

// The mount table's escapes (\040 for a blank and the like) undone.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      size_t j = i + 1;
      // Stops early at a character that is no octal digit, and the backslash is then copied as it
      // stands. "\040" gives 4 * 8 = 32, a blank.
      for (; j < i + 4 && s[j] >= '0' && s[j] <= '7'; ++j) v = v * 8 + (s[j] - '0');
      if (j == i + 4) {
        out += char(v);
        // With the loop's own step this passes the backslash and its three digits.
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct MountLine {
  DeviceNumber number;
  std::string mount_point, source;
};

std::vector<MountLine> read_mount_table(const std::string& path) {
  std::vector<MountLine> out;
  auto bytes = host::read_regular(path.c_str());
  if (!bytes) return out;
  std::istringstream in(*bytes);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string x; f >> x;) w.push_back(x);
    // Also keeps the search below, which starts at field 6, inside the vector.
    if (w.size() < 9) continue;
    // The optional fields end at a lone "-"; file system type and source follow.
    auto dash = std::find(w.begin() + 6, w.end(), "-");
    // The dash, the type and the source must all be there; without a dash the distance is 0.
    if (std::distance(dash, w.end()) < 3) continue;
    auto n = parse_number(w[2]);
    if (!n) continue;
    out.push_back({*n, unescape(w[4]), unescape(*(dash + 2))});
  }
  return out;
}

}  // namespace

std::optional<DeviceNumber> block_device_number(std::string_view device_path) {
  struct stat st {};
  if (device_path.empty() || ::stat(std::string(device_path).c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return std::nullopt;
  // st_rdev is the device the node stands for; st_dev would be the file system the node lies on.
  return DeviceNumber{::major(st.st_rdev), ::minor(st.st_rdev)};
}

std::optional<DeviceNumber> device_of_host_path(const std::string& host_path) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
  const DeviceNumber own{::major(st.st_dev), ::minor(st.st_dev)};
  // Major 0 marks numbers the kernel hands out to file systems without a single device behind
  // them.
  if (own.major != 0) return own;
  // A file system without a device number of its own (btrfs, overlay, tmpfs):
  // the source the mount table gives for it, when that is a block device.
  for (const MountLine& m : read_mount_table("/proc/self/mountinfo"))
    if (m.number == own)
      if (auto d = block_device_number(m.source)) return d;
  return std::nullopt;
}

bool is_mount_point(const std::string& host_folder) {
  struct stat here {}, up {};
  if (::stat(host_folder.c_str(), &here) != 0 || !S_ISDIR(here.st_mode)) return false;
  if (::stat((host_folder + "/..").c_str(), &up) != 0) return false;
  // A mounted folder is on another device than its parent. The root folder is its own parent, so
  // there the equal inode decides.
  return here.st_dev != up.st_dev || here.st_ino == up.st_ino;
}

MediaKind media_kind(DeviceNumber dev, const std::string& sys_root) {
  std::error_code ec;
  // The entry is a link; only its resolved path has the disk's directory as the parent of the
  // partition's.
  fs::path dir = fs::canonical(device_dir(dev, sys_root), ec);
  if (ec) return MediaKind::Unknown;
  // A partition's type and removable mark are its disk's.
  if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();
  // SCSI peripheral type 5 is a CD or DVD drive; major 11 the SCSI CD driver.
  if (dev.major == 11 || trimmed_file(dir / "device" / "type") == "5") return MediaKind::Optical;
  // Comes after the optical test because CD drives commonly carry the removable mark too.
  if (trimmed_file(dir / "removable") == "1") return MediaKind::Removable;
  return MediaKind::Fixed;
}

std::string volume_label_of(DeviceNumber dev, const std::string& by_label) {
  std::error_code ec;
  for (fs::directory_iterator it(by_label, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // stat follows the label's link to the device node. Links that lead nowhere are passed over.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (::major(st.st_rdev) != dev.major || ::minor(st.st_rdev) != dev.minor) continue;
    // udev writes characters outside the safe set as \xHH.
    const std::string name = it->path().filename().string();
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit((unsigned char)name[i + 2]) &&
          std::isxdigit((unsigned char)name[i + 3])) {
        // "MY\x20DISK" becomes "MY DISK": the two hex digits after the x give one byte.
        out += char(std::stoi(name.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        out += name[i];
      }
    }
    return out;
  }
  return "";
}

std::vector<MountedFileSystem> mounts_on_device(DeviceNumber dev, const std::string& sys_root,
                                                const std::string& mount_table) {
  // The device, its partitions and what is built on them, transitively.
  std::vector<DeviceNumber> related{dev};
  // related is both the result and the work list: entries added below are visited in turn, hence
  // the index, which survives the vector's growth. At 4096 entries the expansion stops.
  for (size_t at = 0; at < related.size() && related.size() < 4096; ++at) {
    std::error_code ec;
    const fs::path dir = fs::canonical(device_dir(related[at], sys_root), ec);
    if (ec) continue;
    auto add = [&](const fs::path& d) {
      // Adding each number once is what ends the walk when devices are reachable by several ways.
      if (auto n = parse_number(trimmed_file(d / "dev")))
        if (std::find(related.begin(), related.end(), *n) == related.end()) related.push_back(*n);
    };
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2) && fs::exists(it->path() / "partition", e2)) add(it->path());
    }
    // Holders are the devices stacked on this one, such as device-mapper volumes or RAID sets.
    for (fs::directory_iterator it(dir / "holders", ec), end; !ec && it != end; it.increment(ec)) add(it->path());
  }
  std::vector<MountedFileSystem> out;
  for (const MountLine& m : read_mount_table(mount_table)) {
    bool on = std::find(related.begin(), related.end(), m.number) != related.end();
    // File systems such as btrfs are listed under a number of their own, so the source device is
    // tried as well.
    if (!on)
      if (auto src = block_device_number(m.source))
        on = std::find(related.begin(), related.end(), *src) != related.end();
    if (on) out.push_back({m.mount_point, m.source});
  }
  return out;
}

}  // namespace plat
