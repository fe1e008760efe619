// The recorder binds the disk-space library by its name through the
// platform's library table and, bound, frees room on a small drive.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/main_seams.h"

namespace {

constexpr uint64_t kMB = 1048576;
const std::string kTree = "D:\\Vql-Video\\Image\\SHOP1\\";

TEST(DiskSpaceLibraryTest, TheRecorderBindsDiskreclaimByNameAndItErasesTheOldestDay) {
  vqltest::TempRoot root;
  root.make_drive('D');
  ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
  plat::override_disk_quota('D', 1000 * kMB);

  const auto file = plat::resolve_library("Diskreclaim.DLL");
  ASSERT_TRUE(file.has_value());
  EXPECT_NE(file->find("libDiskreclaim.so"), std::string::npos);

  auto record = [](const std::string& name, uint64_t mb) {
    const std::string path = kTree + name;
    ASSERT_TRUE(plat::create_directories(plat::path_parent(path)));
    auto f = plat::File::open(path, plat::File::Mode::CreateAlways);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->truncate(mb * kMB));
  };
  record("Camera 1\\20040501\\S-090000-100000-09000.AVI", 300);
  record("Camera 1\\20040502\\S-090000-100000-09000.AVI", 300);
  ASSERT_EQ(plat::disk_space('D')->free / kMB, 400u);

  auto lib = rec::LoadDiskSpaceLibrary();
  ASSERT_TRUE(lib);
  // Drive D, alarm files kept, 500 MB wanted free: 100 MB short, so the
  // oldest day's recording goes and the newer one stays.
  lib->Space_InitDll(1 << 3, 0, 300, 200);
  lib->Space_EraseLongTimeFile();
  EXPECT_FALSE(plat::file_exists(kTree + "Camera 1\\20040501\\S-090000-100000-09000.AVI"));
  EXPECT_TRUE(plat::file_exists(kTree + "Camera 1\\20040502\\S-090000-100000-09000.AVI"));
  lib->Space_UnInitDll();
  plat::clear_drive_overrides();
}

}  // namespace
