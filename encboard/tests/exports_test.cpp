// The shared library as the capture-card library meets it: loaded by the
// name "Encboard4.DLL", exporting exactly the library's names and nothing
// else, and the constant exports answering their values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "encboard/logs.h"
#include "encboard/settings.h"
#include "platform/dll_names.h"
#include "platform/launch.h"
#include "platform/testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

// The library's whole interface: 103 names.
const std::vector<std::string> kInterface = {
    "AdjustMotionDetectPrecision", "AviStreamCaptureCut", "AviStreamCaptureStart",
    "AVStreamDecord", "AVStreamOut", "BeDetect", "BeginDDPaint", "ChannelClose", "ChannelOpen",
    "ChannelReset", "CopyBitmapToYUVSurface", "DLLEntryPoint", "DeInitDSPs", "DspTestSend",
    "EnabledAlarmIn", "EndDDPaint", "ExitDsp", "FrDetect", "FreeOverlay", "GetAlInSignal",
    "GetBoardInfo", "GetCapability", "GetChannelHandle", "GetChannelInfo", "GetDSPNum",
    "GetLastErrorNum", "GetOriginalImage", "GetSDKVersion", "GetStreamType", "GetTimSta",
    "GetTotalChannels", "GetTotalDSPs", "GetVideoPara", "GetVideoSignal", "Getdspinfo",
    "HightdefinitionSet", "InitDSPs", "InitOutput1", "Initdixrect", "LoadYUVFromBmpFile",
    "MotionAnalyzer", "ReInitDsp", "ReadAviIndexData", "ReadAviStreamHead", "ReadAviStreamIndex",
    "ReadBitStreamData", "ReadHDBitStreamData", "ReadStreamData", "RegStreamReadCallback",
    "RegisterMessageNotifyHandle", "ResetDSP", "RestoreOverlay", "SaveYUVToBmpFile",
    "SendWatchDogSignal", "SetAlOutSignal", "SetAudioPreview", "SetDefaultQuant",
    "SetEncodePictureMode", "SetFrameRateControl", "SetIBPMode", "SetLogo", "SetOsd",
    "SetOsdDisplayMode", "SetOverlayColorKey", "SetPrepRecodeTime", "SetRecMode",
    "SetRotateAngle", "SetStreamType", "SetSubSmooth", "SetVideoCover", "SetVideoPara",
    "SetupBitrateControl", "SetupMotionDetection", "SetupQuanlityControl", "SnapBitMap",
    "SnapHightdefinitionBitMap", "StarAudioOut", "StarVideoOut", "Start",
    "StartHDNetVideoCapture", "StartMotionDetection", "StartNetVideoCapture", "StartSAudioOut",
    "StartVideoCapture", "StartVideoPreview", "StartWatchDog", "Stop", "StopAudioOut",
    "StopLogo", "StopMotionDetection", "StopNetVideoCapture", "StopSAudioOut",
    "StopVideoCapture", "StopVideoOut", "StopVideoPreview", "StopWatchDog", "ZoomViewPset",
    "decode1", "exit_decoder1", "iicRead", "iicWrite", "init_decoder1", "whhh",
};

// Names of the interface that no unit of the library defines yet.
const std::set<std::string> kNotYetImplemented = {};

// Lets nm list the dynamic symbols the library defines and reads the names back from a file in
// scratch. If nm does not start, the failure is recorded and the set is empty, so the caller's
// comparison fails too.
std::set<std::string> exported_names(const std::string& library, const fs::path& scratch) {
  plat::SpawnOptions o;
  o.stdout_path = (scratch / "nm.txt").string();
  auto pid = plat::spawn_process({"nm", "-D", "--defined-only", library}, o);
  EXPECT_TRUE(pid);
  if (!pid) return {};
  EXPECT_EQ(plat::wait_for_exit(*pid, 60000), std::optional<int>(0));
  std::ifstream in(o.stdout_path);
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string addr, type, name;
    // A line counts only if it has three words, address, type and name. The type is not looked at,
    // so an exported variable would appear in the set just as a function does.
    if (words >> addr >> type >> name) names.insert(name);
  }
  return names;
}

// Holds the export list file and kInterface to the same names, whatever their order. A name added
// to the interface has to go into both, and the count of 103 has to follow.
TEST(ExportsTest, TheListFileIsTheInterface) {
  std::ifstream in(ENCBOARD_EXPORTS_FILE);
  std::vector<std::string> listed;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') listed.push_back(line);
  EXPECT_EQ(kInterface.size(), 103u);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
            std::set<std::string>(kInterface.begin(), kInterface.end()));
  // The sets above hide repeats: a name listed twice would leave them equal, but the list would
  // then have 104 entries against 103.
  EXPECT_EQ(listed.size(), kInterface.size());
}

// Compares both ways, so an extra export fails as surely as a lost one. A name put in
// kNotYetImplemented is left out of the expected set, and the last loop reports it by name once
// the library does export it; with that set empty, the whole interface is expected.
TEST(ExportsTest, TheLibraryExportsExactlyItsNames) {
  vqltest::TempRoot root;
  std::set<std::string> names = exported_names(ENCBOARD_SHARED_LIBRARY, root.path());
  std::set<std::string> expected;
  for (const auto& n : kInterface)
    if (!kNotYetImplemented.count(n)) expected.insert(n);
  EXPECT_EQ(names, expected);
  for (const auto& n : kNotYetImplemented) EXPECT_FALSE(names.count(n)) << n << " exists now";
}

TEST(ExportsTest, TheLoaderMapsTheLibraryName) {
  auto path = plat::resolve_library("Encboard4.DLL");
  ASSERT_TRUE(path);
  // Both sides are made canonical because the loader may reach the same file through a link or a
  // relative path. The lookups after this one are compared with the first result as it stands.
  EXPECT_EQ(fs::canonical(*path), fs::canonical(ENCBOARD_SHARED_LIBRARY));
  // The folder, the letter case and the extension make no difference to the lookup: a full Windows
  // path in lower case and the bare name both give the first result.
  EXPECT_EQ(plat::resolve_library("C:\\Windows\\System\\encboard4.dll"), path);
  EXPECT_EQ(plat::resolve_library("ENCBOARD4"), path);
  EXPECT_FALSE(plat::resolve_library("Encboard5.DLL"));
  EXPECT_FALSE(plat::resolve_library(""));
  std::string error;
  EXPECT_FALSE(plat::Module::load("Nothing.DLL", &error));
  EXPECT_FALSE(error.empty());

  auto m = plat::Module::load("Encboard4.DLL");
  ASSERT_TRUE(m);
  EXPECT_NE(m->symbol("InitDSPs"), nullptr);
  EXPECT_NE(m->symbol("GetSDKVersion"), nullptr);
  // Internal functions stay inside.
  EXPECT_EQ(m->symbol("SetSurfaceColor"), nullptr);
  EXPECT_EQ(m->symbol("InitOneDsp"), nullptr);
  EXPECT_EQ(m->symbol("tmmanDSPOpen"), nullptr);
  EXPECT_EQ(m->symbol(nullptr), nullptr);
}

// ---- the constant exports, through the loaded library ----

using Fn6 = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

// Loads the library at run time and calls it through symbols looked up by name. Members are
// destroyed in reverse order, so lib_ is let go before root_ and the temporary folder outlives the
// module.
class LoadedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before the library is loaded. The count of one is why the tests below take handle 1
    // as the good one and 2 as bad.
    std::ofstream(root_.path() / "simhw.ini") << "[Processors]\r\nCount=1\r\n";
    lib_ = plat::Module::load("Encboard4.DLL");
    ASSERT_TRUE(lib_);
  }
  // One signature of six integers stands in for exports with different parameter lists, which
  // relies on a calling convention where a callee ignores arguments it does not take. A name that
  // is not found is recorded as a failure and returned as null, so callers check before calling.
  Fn6 fn(const char* name) {
    auto f = reinterpret_cast<Fn6>(lib_->symbol(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  vqltest::TempRoot root_;
  std::unique_ptr<plat::Module> lib_;
};

struct Constant {
  const char* name;
  int32_t result;
};

TEST_F(LoadedLibraryTest, ConstantExportsAnswerTheirValuesForAnyHandle) {
  const Constant constants[] = {
      {"AVStreamDecord", -1},      {"AVStreamOut", -1},         {"EnabledAlarmIn", -1},
      {"GetAlInSignal", -1},       {"SetAlOutSignal", -1},      {"SendWatchDogSignal", -1},
      {"StartWatchDog", -1},       {"StopWatchDog", -1},        {"StarAudioOut", -1},
      {"StopAudioOut", -1},        {"StarVideoOut", -1},        {"StopVideoOut", -1},
      {"SetAudioPreview", -1},     {"SetLogo", 0},              {"StopLogo", 0},
      {"StartHDNetVideoCapture", 0}, {"GetBoardInfo", 0},       {"GetCapability", 0},
      {"GetLastErrorNum", 0},      {"Getdspinfo", 0},           {"ReadAviIndexData", 0},
      {"SetEncodePictureMode", 0}, {"SetupMotionDetection", 0}, {"SaveYUVToBmpFile", 0},
      {"SnapHightdefinitionBitMap", 0}, {"StopSAudioOut", 0},   {"SetOverlayColorKey", 1},
      {"DLLEntryPoint", 1},
  };
  // Before and after bring-up, with handles bad and good.
  auto init = reinterpret_cast<int32_t (*)()>(lib_->symbol("InitDSPs"));
  auto deinit = reinterpret_cast<int32_t (*)()>(lib_->symbol("DeInitDSPs"));
  ASSERT_TRUE(init && deinit);
  // Phase 0 runs before InitDSPs and phase 1 after it, within one loaded module. The same value
  // fills all six arguments, so an export whose answer depended on one of them would show up among
  // the five values tried.
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 1) {
      ASSERT_EQ(init(), 1);
    }
    for (const Constant& c : constants) {
      Fn6 f = fn(c.name);
      if (f == nullptr) continue;
      for (int32_t h : {0, 1, 2, -1, 0x7FFFFFFF})
        EXPECT_EQ(f(h, h, h, h, h, h), c.result) << c.name << " handle " << h << " phase " << phase;
    }
    // Those that only check the handle (and mark the stream type).
    for (const char* name :
         {"StartVideoCapture", "StopVideoCapture", "ReadAviStreamIndex", "ReadAviStreamHead"}) {
      Fn6 f = fn(name);
      if (f == nullptr) continue;
      // Handles count from 1. With one processor 0, 2, -1 and 40 are refused with -19 in both
      // phases, while handle 1 changes from -19 to 0 once InitDSPs has run.
      for (int32_t h : {0, 2, -1, 40}) EXPECT_EQ(f(h, 0, 0, 0, 0, 0), -19) << name << " " << h;
      EXPECT_EQ(f(1, 0, 0, 0, 0, 0), phase == 1 ? 0 : -19) << name;
    }
  }
  EXPECT_EQ(deinit(), 1);
}

TEST_F(LoadedLibraryTest, SdkVersionWritesExactlySixWords) {
  auto f = reinterpret_cast<int32_t (*)(uint32_t*)>(lib_->symbol("GetSDKVersion"));
  ASSERT_NE(f, nullptr);
  uint32_t words[8];
  // The six words are written from words + 1, so words[0] and words[7] are guards. A version that
  // wrote seven words would overwrite the pattern in words[7].
  std::fill(std::begin(words), std::end(words), 0xA5A5A5A5u);
  EXPECT_EQ(f(words + 1), 0);
  EXPECT_EQ(words[0], 0xA5A5A5A5u);
  EXPECT_EQ((std::vector<uint32_t>(words + 1, words + 7)),
            (std::vector<uint32_t>{0x10101010u, 0x10101010u, 0x51301010u, 0x20112010u,
                                   0x10101012u, 0x10101010u}));
  EXPECT_EQ(words[7], 0xA5A5A5A5u);
  EXPECT_EQ(f(nullptr), 0);  // nowhere to write: nothing written
}

}  // namespace

// ---- the log lines of the constant exports (linked in) ----

extern "C" {
// Declared by hand and linked directly, not looked up in the loaded library. C linkage carries no
// parameter types, so the linker does not notice if one of these lists drifts from its definition.
int32_t GetBoardInfo(int32_t, int32_t, int32_t);
int32_t GetCapability(int32_t, int32_t);
int32_t GetLastErrorNum(int32_t, int32_t, int32_t);
int32_t Getdspinfo(int32_t, int32_t);
int32_t ReadAviIndexData(int32_t, int32_t, int32_t);
int32_t SetEncodePictureMode(int32_t, int32_t);
int32_t SetAudioPreview(int32_t, int32_t);
int32_t StartVideoCapture(int32_t);
int32_t StopVideoCapture(int32_t);
int32_t ReadAviStreamIndex(int32_t, int32_t, int32_t, int32_t);
int32_t ReadAviStreamHead(int32_t, int32_t, int32_t);
}

namespace {

class ExportLogTest : public enctest::BoardTest {};

// Calls the exports with handle 0 and then looks for their lines in the log. Those that check the
// handle refuse 0, yet a "Success: " line is expected from StartVideoCapture, StopVideoCapture and
// ReadAviStreamIndex all the same.
TEST_F(ExportLogTest, VerboseModeLogsTheStubs) {
  write_setting("Msg", "tp2", "1");
  encboard::set_verbose(true);
  GetBoardInfo(0, 0, 0);
  GetCapability(0, 0);
  GetLastErrorNum(0, 0, 0);
  Getdspinfo(0, 0);
  ReadAviIndexData(0, 0, 0);
  SetEncodePictureMode(0, 0);
  SetAudioPreview(0, 0);
  StartVideoCapture(0);
  StopVideoCapture(0);
  ReadAviStreamIndex(0, 0, 0, 0);
  // Switched off again by hand, as it was switched on, so that the verbose mode does not carry
  // over into what runs next.
  encboard::set_verbose(false);
  // The head read marks the channel's stream type (a channel that counts as
  // running, without a service thread that would overwrite the type).
  encboard::record(5)->running.store(true);
  // Handle 6 belongs to record(5), since handles count from 1 and records from 0. The running flag
  // alone gets the call past the handle check: once it is cleared below, the same call answers
  // -19.
  EXPECT_EQ(ReadAviStreamHead(6, 0, 0), 0);
  EXPECT_EQ(encboard::record(5)->StreamType.load(), 128u);
  encboard::record(5)->running.store(false);
  encboard::record(5)->StreamType.store(0);
  EXPECT_EQ(ReadAviStreamHead(6, 0, 0), -19);
  std::string log = current_folder_file("DspSta.txt");
  // These are the names as the log spells them, which differ from some exports: Getdspinfo logs
  // GetDapInfo and ReadAviStreamIndex logs ReadStreamIndex. The bracket added in the search ends
  // the name, so "GetBoardInfo(" would not match the line for GetBoardInfon.
  for (const char* text : {"GetBoardInfon", "GetCapability", "GetLastErrorNum", "GetDapInfo",
                           "ReadAviIndexData", "SetEncodePictureMode", "SetAudioPreview",
                           "StartVideoCapture", "StopVideoCapture", "ReadStreamIndex"})
    EXPECT_NE(log.find(std::string("Success: ") + text + "("), std::string::npos) << text;
}

}  // namespace
