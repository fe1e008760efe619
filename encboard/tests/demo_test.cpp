// The demo end to end, as a newcomer runs it: four simulated processors,
// four recordings that ffprobe opens, one snapshot, one PNG of the screen
// with the four previews in their panes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/launch.h"
#include "platform/testing/temp_root.h"
#include "simhw/surfaces.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps sizes and bytes as they are on disk. A file that cannot be opened gives an
// empty string, which then fails the caller's size or text check.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Standard error goes to out_file plus ".err", where the tests fetch it for their failure
// messages. A process that does not start gives nullopt, which equals none of the exit codes
// compared with.
std::optional<int> run(const std::vector<std::string>& argv, const fs::path& out_file,
                       uint32_t timeout_ms) {
  plat::SpawnOptions o;
  o.stdout_path = out_file.string();
  o.stderr_path = out_file.string() + ".err";
  auto pid = plat::spawn_process(argv, o);
  if (!pid) return std::nullopt;
  return plat::wait_for_exit(*pid, timeout_ms);
}

TEST(DemoTest, FourChannelsRecordSnapshotAndScreen) {
  vqltest::TempRoot root;
  const fs::path out = root.path() / "demo";
  auto code = run({ENCBOARD_DEMO, "--dsps", "4", "--seconds", "3", "--out", out.string()},
                  root.path() / "demo.txt", 300000);
  ASSERT_EQ(code, std::optional<int>(0)) << read_all(root.path() / "demo.txt")
                                         << read_all(root.path() / "demo.txt.err");

  for (int ch = 1; ch <= 4; ++ch) {
    const fs::path avi = out / ("Channel" + std::to_string(ch) + ".AVI");
    ASSERT_TRUE(fs::exists(avi)) << avi;
    // Without ffprobe at this path a recording is checked for existence only.
    if (!fs::exists("/usr/bin/ffprobe")) continue;
    const fs::path probe = root.path() / ("probe" + std::to_string(ch) + ".txt");
    EXPECT_EQ(run({"/usr/bin/ffprobe", "-v", "error", "-show_streams", avi.string()}, probe, 60000),
              std::optional<int>(0))
        << read_all(probe.string() + ".err");
    const std::string streams = read_all(probe);
    EXPECT_NE(streams.find("codec_type=video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_tag_string=WPKZ"), std::string::npos) << streams;
  }

  const std::string bmp = read_all(out / "Snapshot.bmp");
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // 54 bytes of headers and two bytes per pixel: 54 + 202752 = 202806 bytes, with nothing after
  // the pixels.
  EXPECT_EQ(bmp.size(), 54u + 352u * 288u * 2u);

  auto png = simhw::read_png((out / "Screen.png").string());
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 1024);
  ASSERT_EQ(png->height, 768);
  // Each pane shows a moving picture (many colours), and none shows the key
  // colour; outside the panes the screen is the painted grey.
  for (int pane = 0; pane < 4; ++pane) {
    // Panes run left to right, then down: pane 3 starts at (352, 288), so the four end at 704 by
    // 576 and the point (900, 700) read below lies outside them.
    const int x0 = (pane % 2) * 352, y0 = (pane / 2) * 288;
    std::set<uint32_t> colours;
    int magenta = 0;
    // The grid stays four pixels inside the pane and takes 40 rows of 50 points, so the limit of
    // 50 magenta samples is 2.5 per cent of 2000.
    for (int y = y0 + 4; y < y0 + 284; y += 7)
      for (int x = x0 + 4; x < x0 + 348; x += 7) {
        const uint8_t* p = png->at(x, y);
        // Keeps the top four bits of each channel, so (0x12, 0x34, 0x56) counts as 0x135 and
        // slight noise adds few colours.
        colours.insert(uint32_t(p[0] >> 4) << 8 | uint32_t(p[1] >> 4) << 4 | (p[2] >> 4));
        if (p[0] > 240 && p[1] < 16 && p[2] > 240) ++magenta;
      }
    EXPECT_GE(colours.size(), 6u) << "pane " << pane;
    EXPECT_LT(magenta, 50) << "pane " << pane;
  }
  const uint8_t* outside = png->at(900, 700);
  EXPECT_LT(outside[0], 64);
  EXPECT_EQ(outside[0], outside[2]);
}

TEST(DemoTest, BadArgumentsAreRefused) {
  vqltest::TempRoot root;
  // In order: no options, zero processors, seconds that are not a number, no output folder, an
  // unknown option.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {ENCBOARD_DEMO},
           {ENCBOARD_DEMO, "--dsps", "0", "--seconds", "1", "--out", root.path().string()},
           {ENCBOARD_DEMO, "--dsps", "4", "--seconds", "x", "--out", root.path().string()},
           {ENCBOARD_DEMO, "--dsps", "4", "--seconds", "1"},
           {ENCBOARD_DEMO, "--loud"}}) {
    EXPECT_EQ(run(args, root.path() / "usage.txt", 60000), std::optional<int>(2));
  }
}

}  // namespace
