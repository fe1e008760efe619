// The shared library as a program binds it: the driver is opened while the
// library loads (before main), the scan works through the exports, and a
// missing driver gives one log line and failures.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

namespace {

std::string probe() { return (vqltest::binary_dir() / "pcimem" / "pcimem-probe").string(); }

TEST(PcimemLibrary, LoadedProgramScansTheConfiguredCards) {
  vqltest::TempRoot root;
  std::ofstream(root.path() / "simhw.ini", std::ios::binary)
      << "[Processors]\r\nCount=6\r\n[PciBus]\r\nCaptureBuffer=65536\r\n";
  auto r = vqltest::run_program({probe()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output,
            "installed 1\n"
            "chip 80010000 base E0000000\n"
            "chip 80020000 base E0001000\n"
            "processor 80010800 base EFE00000 map 1 unmap 1\n"
            "processor 80011000 base EFC00000 map 1 unmap 1\n"
            "processor 80011800 base EFA00000 map 1 unmap 1\n"
            "processor 80012000 base EF800000 map 1 unmap 1\n"
            "processor 80020800 base EF600000 map 1 unmap 1\n"
            "processor 80021000 base EF400000 map 1 unmap 1\n"
            "capture 65536\n");
}

TEST(PcimemLibrary, MissingDriverIsLoggedOnceAndEveryCallFails) {
  vqltest::TempRoot root;
  std::ofstream(root.path() / "simhw.ini", std::ios::binary) << "[PciBus]\r\nDriverMissing=1\r\n";
  auto r = vqltest::run_program({probe()});
  EXPECT_EQ(r.exit_code, 3);
  const std::string line = "Pcimem: 驱动设备错误: 载入虚拟设备文件错误!\n";
  EXPECT_EQ(r.output, line + "installed 0\ncapture 0\n");
}

}  // namespace
