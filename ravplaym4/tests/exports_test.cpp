// The shared library as its callers load it: the 80 exports by name, the
// port check and the error slots, and what each export answers on a port
// that is open but not playing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "ravplaym4/ravplaym4.h"
#include "tools/mzq4gen/mzq4_writer.h"

namespace {

// Loads the shared library at run time and reaches its exports by name, so a missing or renamed
// export shows up as a failed lookup. The library is loaded once for the suite, and its ports and
// error slots therefore live on from test to test; the fixture closes the ports after each test,
// but the slots keep their codes. For that reason tests compare slots before and after, or read
// one right after a failing call. This table holds the names that the first test looks up.
const char* const kExports[] = {
    "Rav_PLayM4_ConvertToBmpFile", "Rav_PlayM4_AddOneFrame", "Rav_PlayM4_CloseFile",
    "Rav_PlayM4_CloseStream", "Rav_PlayM4_ConvertToBmpFile", "Rav_PlayM4_CreateRef",
    "Rav_PlayM4_Fast", "Rav_PlayM4_GetCaps", "Rav_PlayM4_GetCapsEx", "Rav_PlayM4_GetColorKey",
    "Rav_PlayM4_GetCurrentFrameNum", "Rav_PlayM4_GetCurrentFrameRate",
    "Rav_PlayM4_GetDDrawDeviceInfo", "Rav_PlayM4_GetDDrawDeviceTotalNums",
    "Rav_PlayM4_GetDisplayBuf", "Rav_PlayM4_GetFileHeadLength", "Rav_PlayM4_GetFileTime",
    "Rav_PlayM4_GetFileTotalFrames", "Rav_PlayM4_GetKeyFramePos", "Rav_PlayM4_GetLastError",
    "Rav_PlayM4_GetLastKeyDataSize", "Rav_PlayM4_GetNextKeyFramePos", "Rav_PlayM4_GetOverlayMode",
    "Rav_PlayM4_GetPictureQuality", "Rav_PlayM4_GetPictureSize", "Rav_PlayM4_GetPlayPos",
    "Rav_PlayM4_GetPlayedFrames", "Rav_PlayM4_GetPlayedTime", "Rav_PlayM4_GetPlayedTimeEx",
    "Rav_PlayM4_GetSdkVersion", "Rav_PlayM4_GetSourceBufferRemain", "Rav_PlayM4_GetStreamOpenMode",
    "Rav_PlayM4_GetVolume", "Rav_PlayM4_InitDDraw", "Rav_PlayM4_InitDDrawDevice",
    "Rav_PlayM4_InitLastKeyBuf", "Rav_PlayM4_InputData", "Rav_PlayM4_LockLastKeyBuf",
    "Rav_PlayM4_OneByOne", "Rav_PlayM4_OneByOneBack", "Rav_PlayM4_OpenFile",
    "Rav_PlayM4_OpenStream", "Rav_PlayM4_Pause", "Rav_PlayM4_PauseDecoder", "Rav_PlayM4_Play",
    "Rav_PlayM4_PlaySound", "Rav_PlayM4_PlaySoundShare", "Rav_PlayM4_RealeseDDraw",
    "Rav_PlayM4_RefreshPlay", "Rav_PlayM4_RegisterFileFun", "Rav_PlayM4_ReleaseDDrawDevice",
    "Rav_PlayM4_ReleaseLastKeyBuf", "Rav_PlayM4_ResetSourceBufFlag",
    "Rav_PlayM4_ResetSourceBuffer", "Rav_PlayM4_SetCurrentFrameNum", "Rav_PlayM4_SetDDrawDevice",
    "Rav_PlayM4_SetDecCallBack", "Rav_PlayM4_SetDisplayBuf", "Rav_PlayM4_SetDisplayCallBack",
    "Rav_PlayM4_SetDisplayRate", "Rav_PlayM4_SetFileEndMsg", "Rav_PlayM4_SetFileRefCallBack",
    "Rav_PlayM4_SetIFrameCallBack", "Rav_PlayM4_SetOverlayMode", "Rav_PlayM4_SetPicQuality",
    "Rav_PlayM4_SetPlayPos", "Rav_PlayM4_SetPlayedTimeEx", "Rav_PlayM4_SetSourceBufCallBack",
    "Rav_PlayM4_SetStreamOpenMode", "Rav_PlayM4_SetVolume", "Rav_PlayM4_Slow",
    "Rav_PlayM4_SpeedNormal", "Rav_PlayM4_StartCapFile", "Rav_PlayM4_Stop",
    "Rav_PlayM4_StopCapFile", "Rav_PlayM4_StopSound", "Rav_PlayM4_StopSoundShare",
    "Rav_PlayM4_SubOneFrame", "Rav_PlayM4_ThrowBFrameNum", "Rav_PlayM4_UnlockLastKeyBuf",
};
// Ties the table to the number in the test's name. It also catches a lost comma, which would join
// two names into one literal and leave 79.
static_assert(sizeof kExports / sizeof kExports[0] == 80);

void* g_handle = nullptr;
// Answers null for an unknown name. The name check compares that result without calling it, while
// a call through a null result would crash.
void* sym(const char* name) { return dlsym(g_handle, name); }
// Takes the function's type from the header and its address from the loaded library. `decltype`
// does not evaluate its operand, so the test program needs no link to the export.
// F(Rav_PlayM4_Fast)(1) looks up "Rav_PlayM4_Fast" and calls it with port 1.
#define F(name) reinterpret_cast<decltype(&name)>(sym(#name))

class PlayerExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
    // not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookups of other
    // libraries.
    g_handle = dlopen(RAVPLAYM4_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(g_handle, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    // The suite's teardown also runs when the load failed, so the handle may be null.
    if (g_handle) dlclose(g_handle);
    g_handle = nullptr;
  }
  void TearDown() override {
    // The library stays loaded between tests, so a port left open would make the next open on it
    // fail.
    for (int i = 0; i < 16; ++i) F(Rav_PlayM4_CloseFile)(i);
  }

  // The name is fixed, so a second call within a test replaces the file.
  std::string clip() {
    mzq4gen::GenOptions o;
    o.blocks = 60;
    o.video_bytes = 300;
    std::string bytes;
    EXPECT_TRUE(mzq4gen::generate(o, bytes));
    EXPECT_TRUE(plat::replace_file_atomic("C:\\clip.mzq", bytes));
    return "C:\\clip.mzq";
  }
  // Takes the 16 port slots and leaves out slot 16, which receives the errors of calls that have
  // no valid port.
  std::vector<uint32_t> port_slots() {
    std::vector<uint32_t> v;
    for (int i = 0; i < 16; ++i) v.push_back(F(Rav_PlayM4_GetLastError)(i));
    return v;
  }

  vqltest::TempRoot root_;
};

TEST_F(PlayerExports, AllEightyByNameAndNothingElse) {
  for (const char* name : kExports) EXPECT_NE(sym(name), nullptr) << name;
  // The library's own code stays hidden.
  EXPECT_EQ(sym("_ZN7ravplay10check_headERNS_10PlayerPortE"), nullptr);
  EXPECT_EQ(sym("_ZN5mzq418standard_file_headEv"), nullptr);
  EXPECT_EQ(F(Rav_PlayM4_GetSdkVersion)(), 0x09110204u);
  EXPECT_EQ(F(Rav_PlayM4_GetFileHeadLength)(), 40u);
  EXPECT_EQ(F(Rav_PlayM4_GetCaps)(), F(Rav_PlayM4_GetCapsEx)(0));
  EXPECT_TRUE(F(Rav_PlayM4_GetCaps)() & PLAYM4_CAP_DISPLAY);
  EXPECT_TRUE(F(Rav_PlayM4_InitDDraw)(1));
  EXPECT_TRUE(F(Rav_PlayM4_RealeseDDraw)());
}

TEST_F(PlayerExports, PortsOutsideTheTableTouchOnlySlot16) {
  // Earlier tests may have left codes in these slots, so the test compares them with this copy and
  // does not expect zeros.
  const auto before = port_slots();
  // 16 is the edge case: it names an error slot but not a port. The others cover both signs and
  // the ends of the int range.
  for (int32_t bad : {-1, 16, 100, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(F(Rav_PlayM4_Play)(bad, 1));
    EXPECT_FALSE(F(Rav_PlayM4_OpenFile)(bad, "C:\\x.mzq"));
    EXPECT_FALSE(F(Rav_PlayM4_CloseFile)(bad));
    // Each export reports failure in its own return type: 0 for a count, 0.0 for a position, null
    // for a buffer.
    EXPECT_EQ(F(Rav_PlayM4_GetFileTime)(bad), 0u);
    EXPECT_EQ(F(Rav_PlayM4_GetPlayPos)(bad), 0.0f);
    EXPECT_EQ(F(Rav_PlayM4_InitLastKeyBuf)(bad, 100), nullptr);
    EXPECT_FALSE(F(Rav_PlayM4_SetDisplayRate)(bad, 2.0));
    EXPECT_EQ(F(Rav_PlayM4_GetLastError)(16), uint32_t(PLAYM4_PARA_OVER));
  }
  EXPECT_EQ(port_slots(), before);
  // GetLastError answers 1 for any slot outside 0..16.
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(100), 1u);
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(-1), 1u);
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(17), 1u);
}

// Success does not clear the slot, so a code means something only right after a call that has
// failed. The close, the open and the two queries succeed here, and the slot still shows the error
// from Play.
TEST_F(PlayerExports, AFailureStaysInTheSlotThroughLaterSuccesses) {
  EXPECT_FALSE(F(Rav_PlayM4_Play)(3, 1));
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(3), uint32_t(PLAYM4_ORDER_ERROR));
  EXPECT_TRUE(F(Rav_PlayM4_CloseFile)(3));  // a closed port closes quietly
  EXPECT_TRUE(F(Rav_PlayM4_OpenFile)(3, clip().c_str()));
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(3), uint32_t(PLAYM4_ORDER_ERROR));
  EXPECT_EQ(F(Rav_PlayM4_GetFileTotalFrames)(3), 60u);
  // The last of the 60 blocks is at 59 x 64 / 25 = 151 units, and 151 / 64 is cut to 2 seconds.
  EXPECT_EQ(F(Rav_PlayM4_GetFileTime)(3), 2u);
}

TEST_F(PlayerExports, BothSpellingsOfTheBitmapConversionAnswerAlike) {
  // The list needs one common type, so this compiles only while both spellings have the same
  // signature.
  for (auto fn : {F(Rav_PLayM4_ConvertToBmpFile), F(Rav_PlayM4_ConvertToBmpFile)}) {
    EXPECT_FALSE(fn(nullptr, 10, 2, 2, 7, "C:\\a.bmp"));
    EXPECT_EQ(F(Rav_PlayM4_GetLastError)(16), uint32_t(PLAYM4_PARA_OVER));
    char pixels[16] = {};
    // 2 x 2 pixels in 16 bytes is 4 bytes a pixel. The file is the 54 bytes of bitmap headers and
    // those 16, and a buffer one byte shorter is refused below.
    EXPECT_TRUE(fn(pixels, 16, 2, 2, 7, "C:\\a.bmp"));
    EXPECT_EQ(plat::read_file("C:\\a.bmp", 64u << 20).value_or("").size(), 54u + 16u);
    EXPECT_FALSE(fn(pixels, 15, 2, 2, 7, "C:\\a.bmp"));
    EXPECT_EQ(F(Rav_PlayM4_GetLastError)(16), uint32_t(PLAYM4_PARA_OVER));
  }
}

TEST_F(PlayerExports, StreamPortsRefuseFileQueries) {
  mzq4::PlayM4FileHead head = mzq4::standard_file_head();
  ASSERT_TRUE(F(Rav_PlayM4_OpenStream)(6, reinterpret_cast<const char*>(&head), 40, 51200));
  EXPECT_EQ(F(Rav_PlayM4_GetFileTotalFrames)(6), 0u);
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(6), uint32_t(PLAYM4_SUPPORT_FILE_ONLY));
  EXPECT_FALSE(F(Rav_PlayM4_SetFileEndMsg)(6, 1, 1057));
  EXPECT_FALSE(F(Rav_PlayM4_Pause)(6, 1));  // real-time streams have no play controls
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(6), uint32_t(PLAYM4_SUPPORT_FILE_ONLY));
  // A buffer of 51200 takes at most 51199 bytes, so this fills it completely and a single byte
  // more is refused. The data holds no block, which the input call does not mind.
  std::string data(51199, 'a');
  EXPECT_TRUE(F(Rav_PlayM4_InputData)(6, data.data(), uint32_t(data.size())));
  EXPECT_FALSE(F(Rav_PlayM4_InputData)(6, "b", 1));
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(6), uint32_t(PLAYM4_BUF_OVER));
  // A refused input adds nothing, so the amount is still that of the first call.
  EXPECT_EQ(F(Rav_PlayM4_GetSourceBufferRemain)(6), 51199u);
  EXPECT_TRUE(F(Rav_PlayM4_ResetSourceBuffer)(6));
  EXPECT_EQ(F(Rav_PlayM4_GetSourceBufferRemain)(6), 0u);
  EXPECT_TRUE(F(Rav_PlayM4_CloseStream)(6));
}

// What an open port that is not playing answers: the exports that act on a
// playing port refuse with 2, settings are kept, and the operations this
// device list holds the default device only.
TEST_F(PlayerExports, AnswersOfAnOpenPortThatIsNotPlaying) {
  ASSERT_TRUE(F(Rav_PlayM4_OpenFile)(1, clip().c_str()));
  auto slot = [&] { return int32_t(F(Rav_PlayM4_GetLastError)(1)); };
  // error -1: the slot is not looked at.
  auto check = [&](const char* what, int64_t result, int64_t expected, int32_t error) {
    SCOPED_TRACE(what);
    EXPECT_EQ(result, expected);
    if (error >= 0) {
      EXPECT_EQ(slot(), error);
    }
  };
  check("Play without window", F(Rav_PlayM4_Play)(1, 0), 0, PLAYM4_PARA_OVER);
  check("Fast", F(Rav_PlayM4_Fast)(1), 0, PLAYM4_ORDER_ERROR);
  check("Slow", F(Rav_PlayM4_Slow)(1), 0, PLAYM4_ORDER_ERROR);
  check("PlaySound", F(Rav_PlayM4_PlaySound)(1), 0, PLAYM4_ORDER_ERROR);
  check("StopSound", F(Rav_PlayM4_StopSound)(), 1, -1);
  check("GetCurrentFrameNum", F(Rav_PlayM4_GetCurrentFrameNum)(1), 0, PLAYM4_ORDER_ERROR);
  check("RefreshPlay", F(Rav_PlayM4_RefreshPlay)(1), 0, PLAYM4_ORDER_ERROR);
  // The range is tested before the playing state: 1.5 gives the parameter error, while 0.5 is in
  // range and gets as far as the order error.
  check("SetPlayPos 1.5", F(Rav_PlayM4_SetPlayPos)(1, 1.5f), 0, PLAYM4_PARA_OVER);
  check("SetPlayPos", F(Rav_PlayM4_SetPlayPos)(1, 0.5f), 0, PLAYM4_ORDER_ERROR);
  check("SetCurrentFrameNum", F(Rav_PlayM4_SetCurrentFrameNum)(1, 5), 0, PLAYM4_ORDER_ERROR);
  PLAYM4_KEY_FRAME_POS pos;
  check("GetKeyFramePos", F(Rav_PlayM4_GetKeyFramePos)(1, 0, 1, &pos), 0, PLAYM4_ORDER_ERROR);
  check("CreateRef", F(Rav_PlayM4_CreateRef)(1), 1, -1);
  check("SetDisplayBuf 51", F(Rav_PlayM4_SetDisplayBuf)(1, 51), 0, PLAYM4_PARA_OVER);
  // The setting is accepted, but the query after it answers 0, not 20, as the port is not playing.
  check("SetDisplayBuf 20", F(Rav_PlayM4_SetDisplayBuf)(1, 20), 1, -1);
  check("GetDisplayBuf", F(Rav_PlayM4_GetDisplayBuf)(1), 0, -1);
  check("ThrowBFrameNum 3", F(Rav_PlayM4_ThrowBFrameNum)(1, 3), 0, PLAYM4_PARA_OVER);
  check("ThrowBFrameNum 1", F(Rav_PlayM4_ThrowBFrameNum)(1, 1), 1, -1);
  // The call reports failure and still keeps the value, as the next line reads 0x1234 back.
  check("SetVolume", F(Rav_PlayM4_SetVolume)(1, 0x1234), 0, PLAYM4_SET_VOLUME_ERROR);
  check("GetVolume", F(Rav_PlayM4_GetVolume)(1), 0x1234, -1);
  check("SetOverlayMode", F(Rav_PlayM4_SetOverlayMode)(1, 1, 0x00FF00), 1, -1);
  check("GetColorKey", F(Rav_PlayM4_GetColorKey)(1), 0x00FF00, -1);
  check("SetDDrawDevice 1", F(Rav_PlayM4_SetDDrawDevice)(1, 1), 0, PLAYM4_PARA_OVER);
  check("SetFileRefCallBack", F(Rav_PlayM4_SetFileRefCallBack)(1, nullptr, 0), 0,
        PLAYM4_ORDER_ERROR);
  check("SetDecCallBack null", F(Rav_PlayM4_SetDecCallBack)(1, nullptr), 0, PLAYM4_PARA_OVER);
  check("Stop", F(Rav_PlayM4_Stop)(1), 1, -1);
  // Asked before and after InitDDrawDevice, with 0 both times, although device 0 can be described
  // below.
  check("GetDDrawDeviceTotalNums", F(Rav_PlayM4_GetDDrawDeviceTotalNums)(), 0, -1);
  check("InitDDrawDevice", F(Rav_PlayM4_InitDDrawDevice)(), 1, -1);
  check("GetDDrawDeviceTotalNums", F(Rav_PlayM4_GetDDrawDeviceTotalNums)(), 0, -1);
  char description[64] = {}, name[64] = {};
  // Starts as a non-null value, so that the null found afterwards shows the export wrote to it.
  void* monitor = reinterpret_cast<void*>(1);
  EXPECT_TRUE(F(Rav_PlayM4_GetDDrawDeviceInfo)(0, description, 64, name, 64, &monitor));
  EXPECT_STRNE(description, "");
  EXPECT_EQ(monitor, nullptr);
  EXPECT_FALSE(F(Rav_PlayM4_GetDDrawDeviceInfo)(1, description, 64, name, 64, &monitor));
  // The device calls take no port, so their errors go to slot 16.
  EXPECT_EQ(F(Rav_PlayM4_GetLastError)(16), uint32_t(PLAYM4_PARA_OVER));
  F(Rav_PlayM4_ReleaseDDrawDevice)();
}

}  // namespace
