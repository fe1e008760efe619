// The four-port build as the capture-card library meets it: its dynamic
// symbols are exactly its 98 names, it has every name the capture-card
// library binds, and a site maps "Encboard4.DLL" to it in platform.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/dll_names.h"
#include "platform/launch.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// The test checks these names in both directions, present in this build and missing from the main
// one, so a name that the main build gains must leave this set.
const Names kOnlyHere = {"SwapAudioIn", "ResetAudioInDir", "SendSignalToWatchDog"};
// Names that the main build exports and this one must not. With eight here and three in kOnlyHere,
// a table of 98 implies 103 names in the main build: 103 - 8 + 3 = 98.
const Names kAbsentHere = {"ChannelReset",           "DLLEntryPoint",  "ReadHDBitStreamData",
                           "SnapHightdefinitionBitMap", "StartHDNetVideoCapture",
                           "StartSAudioOut",         "StopSAudioOut",  "SendWatchDogSignal"};

// What the capture-card library binds by name from "Encboard4.DLL".
const Names kCardLibraryImports = {
    "InitDSPs", "DeInitDSPs", "ChannelOpen", "ChannelClose", "StartVideoPreview",
    "StopVideoPreview", "SetVideoPara", "GetVideoPara", "GetVideoSignal", "SetStreamType",
    "GetStreamType", "StartMotionDetection", "StopMotionDetection", "SetAudioPreview",
    "RegStreamReadCallback", "HightdefinitionSet", "SetRecMode", "AviStreamCaptureStart",
    "AviStreamCaptureCut", "SetPrepRecodeTime", "SetSubSmooth", "ReadBitStreamData",
    "ReadStreamData", "RegisterMessageNotifyHandle", "StartNetVideoCapture",
    "StopNetVideoCapture", "SetIBPMode", "SetDefaultQuant", "SetOsd", "SetupMotionDetection",
    "AdjustMotionDetectPrecision", "SetupBitrateControl", "SetupQuanlityControl",
    "SetOverlayColorKey", "SetOsdDisplayMode", "ZoomViewPset", "FreeOverlay", "RestoreOverlay",
    "SetRotateAngle", "SnapBitMap", "SetVideoCover", "iicRead", "iicWrite"};

// Lists a library's dynamic symbols by running nm into nm.txt under scratch and parsing that file.
// It is read to its end before returning, so a second call may reuse the same folder. If nm cannot
// be spawned the result is empty.
Names exported_names(const std::string& library, const fs::path& scratch) {
  plat::SpawnOptions o;
  o.stdout_path = (scratch / "nm.txt").string();
  auto pid = plat::spawn_process({"nm", "-D", "--defined-only", library}, o);
  EXPECT_TRUE(pid);
  if (!pid) return {};
  // The wait must come before the read, or the list could be cut short.
  EXPECT_EQ(plat::wait_for_exit(*pid, 60000), std::optional<int>(0));
  std::ifstream in(o.stdout_path);
  Names names;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string addr, type, name;
    // A line such as "0000000000001a20 T SwapAudioIn" yields its third word. The type letter is
    // not looked at, so exported data counts as well as functions.
    if (words >> addr >> type >> name) names.insert(name);
  }
  return names;
}

// Reads one name per line, skipping empty lines and those starting with #. A file that cannot be
// opened gives an empty set, which then fails the comparison with the real table.
Names listed_names(const char* file) {
  std::ifstream in(file);
  Names names;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.insert(line);
  return names;
}

TEST(QuadExportsTest, TheTableIsTheMainBuildsLessEightPlusThree) {
  vqltest::TempRoot root;
  const Names quad = exported_names(ENCBOARD_QUAD_SHARED_LIBRARY, root.path());
  const Names main_build = exported_names(ENCBOARD_SHARED_LIBRARY, root.path());
  EXPECT_EQ(quad.size(), 98u);
  EXPECT_EQ(quad, listed_names(ENCBOARD_QUAD_EXPORTS_FILE));
  Names expected;
  for (const auto& n : main_build)
    if (!kAbsentHere.count(n)) expected.insert(n);
  expected.insert(kOnlyHere.begin(), kOnlyHere.end());
  EXPECT_EQ(quad, expected);
  // The equality above cannot notice an entry here that the main build never had, since leaving it
  // out changes nothing; hence the check on both builds.
  for (const auto& n : kAbsentHere) {
    EXPECT_TRUE(main_build.count(n)) << n;
    EXPECT_FALSE(quad.count(n)) << n;
  }
  for (const auto& n : kOnlyHere) {
    EXPECT_TRUE(quad.count(n)) << n;
    EXPECT_FALSE(main_build.count(n)) << n;
  }
  for (const auto& n : kCardLibraryImports) EXPECT_TRUE(quad.count(n)) << n;
  // A set drops repeats silently, so the count catches a name entered twice in place of another.
  EXPECT_EQ(kCardLibraryImports.size(), 43u);
}

TEST(QuadExportsTest, ASiteMapsTheLibraryNameToTheFourPortBuild) {
  vqltest::TempRoot root;
  // The site's setting may name the build by the table's name for it, by
  // its file or by its path; without a setting the main build serves.
  auto path = plat::resolve_library("Encboard4.DLL");
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::canonical(*path), fs::canonical(ENCBOARD_SHARED_LIBRARY));
  for (const std::string& value : {std::string("EncboardQuad.DLL"), std::string("libEncboardQuad.so"),
                                  std::string(ENCBOARD_QUAD_SHARED_LIBRARY)}) {
    // The temporary stream closes at the end of this statement, so the setting is on disk before
    // the next lookup. Truncating leaves one mapping per pass.
    std::ofstream(root.path() / "platform.ini", std::ios::trunc) << "[Libraries]\r\nEncboard4.DLL=" << value << "\r\n";
    path = plat::resolve_library("Encboard4.DLL");
    ASSERT_TRUE(path) << value;
    EXPECT_EQ(fs::canonical(*path), fs::canonical(ENCBOARD_QUAD_SHARED_LIBRARY)) << value;
  }
  // Loads through the setting that the loop's last pass left in platform.ini.
  auto m = plat::Module::load("Encboard4.DLL");
  ASSERT_TRUE(m);
  for (const auto& n : kCardLibraryImports) EXPECT_NE(m->symbol(n.c_str()), nullptr) << n;
  // The main build does export this name, so a null here shows which build was loaded.
  EXPECT_EQ(m->symbol("SendWatchDogSignal"), nullptr);
  auto watchdog = reinterpret_cast<int32_t (*)()>(m->symbol("SendSignalToWatchDog"));
  ASSERT_NE(watchdog, nullptr);
  EXPECT_EQ(watchdog(), -1);
  // Nothing is running: both routing calls answer a closed channel.
  auto swap = reinterpret_cast<int32_t (*)(int32_t, int32_t)>(m->symbol("SwapAudioIn"));
  auto reset = reinterpret_cast<int32_t (*)(int32_t)>(m->symbol("ResetAudioInDir"));
  ASSERT_TRUE(swap && reset);
  EXPECT_EQ(swap(1, 2), -1);
  EXPECT_EQ(reset(1), -1);
}

}  // namespace
