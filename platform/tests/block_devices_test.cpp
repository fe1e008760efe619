// Drive types and labels as a site sets them up, and what the system reports
// about block devices: the kind of a device and the mounted file systems a
// device holds, through its partitions and the devices built on it.
#include "platform/block_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(DriveSetUp, TypesAndLabelsComeFromThePlatformSettings) {
  vqltest::TempRoot root;
  root.make_drive('D');
  root.make_drive('E');
  root.make_drive('G');
  write(root.path() / "platform.ini",
        "[Drives]\nF=CD\ng=removable\nE=Absent\nH=Remote\nD=Floppy\n[VolumeLabels]\nF=BACKUP 01\n");
  const struct {
    char letter;
    plat::DriveType type;
  } cases[] = {
      {'C', plat::DriveType::Fixed},    {'D', plat::DriveType::Fixed},  // an unknown word is no setting
      {'E', plat::DriveType::Absent},   {'F', plat::DriveType::CdRom},  // set up before its folder exists
      {'G', plat::DriveType::Removable}, {'H', plat::DriveType::Remote},
      {'I', plat::DriveType::Absent},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::drive_type(c.letter), c.type) << c.letter;
  EXPECT_EQ(plat::logical_drives(), "CDFGH");
  EXPECT_EQ(plat::volume_label('F'), "BACKUP 01");
  EXPECT_EQ(plat::volume_label('C'), "");
  EXPECT_EQ(plat::volume_label('E'), "");
}

// A device tree and mount table of a machine with a system disk sda (sda1
// mounted at /boot, sda2 holding a mapped device dm-0 mounted with a blank in
// its name), a removable stick sdb, a CD drive sr0 and a second disk sdc.
class FakeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path s = dir_.path() / "sys";
    auto dev = [&](const std::string& at, const std::string& number) {
      write(s / at / "dev", number + "\n");
      fs::create_directories(s / "dev" / "block");
      fs::create_symlink(s / at, s / "dev" / "block" / number);
    };
    dev("block/sda", "8:0");
    write(s / "block/sda/removable", "0\n");
    dev("block/sda/sda1", "8:1");
    write(s / "block/sda/sda1/partition", "1\n");
    dev("block/sda/sda2", "8:2");
    write(s / "block/sda/sda2/partition", "2\n");
    dev("block/dm-0", "253:0");
    fs::create_directories(s / "block/sda/sda2/holders");
    fs::create_symlink(s / "block/dm-0", s / "block/sda/sda2/holders/dm-0");
    dev("block/sdb", "8:16");
    write(s / "block/sdb/removable", "1\n");
    dev("block/sdb/sdb1", "8:17");
    write(s / "block/sdb/sdb1/partition", "1\n");
    dev("block/sr0", "11:0");
    write(s / "block/sr0/device/type", "5\n");
    dev("block/sdc", "8:32");
    write(s / "block/sdc/removable", "0\n");
    write(dir_.path() / "mountinfo",
          "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
          "27 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
          "30 27 8:1 / /boot rw,relatime shared:2 - ext4 /dev/sda1 rw\n"
          "31 27 253:0 /srv /srv/rec\\040data rw,relatime - ext4 /dev/mapper/vg-root rw\n"
          "32 27 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n");
  }
  std::vector<std::string> mounted(plat::DeviceNumber d) {
    std::vector<std::string> out;
    for (const auto& m : plat::mounts_on_device(d, (dir_.path() / "sys").string(), (dir_.path() / "mountinfo").string()))
      out.push_back(m.mount_point + " " + m.source);
    return out;
  }
  vqltest::TempRoot dir_;
};

TEST_F(FakeMachine, ADeviceHoldsTheFileSystemsOfItsPartitionsAndOfWhatIsBuiltOnThem) {
  using V = std::vector<std::string>;
  EXPECT_EQ(mounted({8, 0}), (V{"/ /dev/mapper/vg-root", "/boot /dev/sda1", "/srv/rec data /dev/mapper/vg-root"}));
  EXPECT_EQ(mounted({8, 1}), (V{"/boot /dev/sda1"}));
  EXPECT_EQ(mounted({8, 2}), (V{"/ /dev/mapper/vg-root", "/srv/rec data /dev/mapper/vg-root"}));
  EXPECT_EQ(mounted({8, 16}), (V{"/media/stick /dev/sdb1"}));
  EXPECT_EQ(mounted({8, 32}), V{});
  EXPECT_EQ(mounted({9, 9}), V{});  // unknown to the device tree
}

TEST_F(FakeMachine, TheKindOfADeviceIsWhatTheDeviceTreeReports) {
  const std::string sys = (dir_.path() / "sys").string();
  EXPECT_EQ(plat::media_kind({8, 0}, sys), plat::MediaKind::Fixed);
  EXPECT_EQ(plat::media_kind({8, 2}, sys), plat::MediaKind::Fixed);
  EXPECT_EQ(plat::media_kind({8, 16}, sys), plat::MediaKind::Removable);
  EXPECT_EQ(plat::media_kind({8, 17}, sys), plat::MediaKind::Removable);  // a partition of the stick
  EXPECT_EQ(plat::media_kind({11, 0}, sys), plat::MediaKind::Optical);
  EXPECT_EQ(plat::media_kind({9, 9}, sys), plat::MediaKind::Unknown);
}

// On this machine: the device that holds "/", as the mount table names it,
// holds the root file system.
TEST(ThisMachine, TheDeviceOfTheRootFileSystemHoldsIt) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, source;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string x; f >> x;) w.push_back(x);
    if (w.size() > 4 && w[4] == "/") {
      for (size_t i = 6; i + 2 < w.size(); ++i)
        if (w[i] == "-") source = w[i + 2];
    }
  }
  auto dev = plat::block_device_number(source);
  if (!dev) GTEST_SKIP() << "the root file system lies on no block device here (" << source << ")";
  bool found = false;
  for (const auto& m : plat::mounts_on_device(*dev)) found = found || m.mount_point == "/";
  EXPECT_TRUE(found) << source;
  EXPECT_FALSE(plat::block_device_number("/proc/self/mountinfo").has_value());
}

}  // namespace
