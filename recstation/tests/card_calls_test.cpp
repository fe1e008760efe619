// The guarded card calls against a stand-in capture-card library loaded by
// name: binding, results passed through, faults turned into -99 and a
// Bottom.ini [Except] line with the call text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/testing/temp_root.h"
#include "recstation/devices/card_calls.h"
#include "recstation/state/logs.h"

namespace {

using rec::CardCalls;

plat::LocalTime at(int y, int mo, int d, int h, int mi, int s) {
  plat::LocalTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s;
  return t;
}

class CardCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::create_directory("C:\\Vql-Video");
    clock_ = std::make_unique<plat::VirtualClock>(plat::from_local(at(2004, 5, 6, 13, 45, 10)));
    plat::set_clock(clock_.get());
    plat::register_library(rec::kCardlinkLibrary, FAKE_CARDLINK_SO);
    std::string error;
    calls_ = CardCalls::load(&error);
    ASSERT_NE(calls_, nullptr) << error;
    // Loaded under the same name as calls_, so the controls found here act on the library the
    // wrappers call.
    fake_ = plat::Module::load(rec::kCardlinkLibrary);
    ASSERT_NE(fake_, nullptr);
    log_ = reinterpret_cast<const char* (*)()>(fake_->symbol("fake_log"));
    reset_ = reinterpret_cast<void (*)()>(fake_->symbol("fake_reset"));
    set_result_ = reinterpret_cast<void (*)(int, int32_t)>(fake_->symbol("fake_set_result"));
    set_out_ = reinterpret_cast<void (*)(int, int32_t)>(fake_->symbol("fake_set_out"));
    set_throw_ = reinterpret_cast<void (*)(int, int)>(fake_->symbol("fake_set_throw"));
    ASSERT_TRUE(log_ && reset_ && set_result_ && set_out_ && set_throw_);
    reset_();
  }
  // Runs even when SetUp stopped early, hence the null check on reset_. The clock pointer is
  // cleared here because clock_ itself is destroyed later, with the fixture, and the global must
  // not outlive it.
  void TearDown() override {
    if (reset_) reset_();
    plat::register_library(rec::kCardlinkLibrary, "");
    plat::set_clock(nullptr);
  }
  std::string bottom(std::string_view key) {
    return plat::get_private_profile_string("Except", key, "<none>", rec::kBottomIni);
  }
  std::vector<std::string> except_keys() {
    return plat::get_private_profile_keys("Except", rec::kBottomIni);
  }

  // Declared first, so it is built before SetUp touches a file and destroyed after the other
  // members.
  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
  std::unique_ptr<CardCalls> calls_;
  std::unique_ptr<plat::Module> fake_;
  // Addresses inside the library that fake_ holds, so they are usable only as long as fake_ lives.
  const char* (*log_)() = nullptr;
  void (*reset_)() = nullptr;
  void (*set_result_)(int, int32_t) = nullptr;
  void (*set_out_)(int, int32_t) = nullptr;
  void (*set_throw_)(int, int) = nullptr;
};

// Loading must give null and an error naming the ordinal that could not be found, not an object
// with a hole in it. A library that cannot be opened at all must fail the same way.
TEST_F(CardCallsTest, MissingOrdinalRefusesToBind) {
  plat::register_library(rec::kCardlinkLibrary, FAKE_CARDLINK_MISSING_SO);
  std::string error;
  EXPECT_EQ(CardCalls::load(&error), nullptr);
  EXPECT_NE(error.find("ordinal 43"), std::string::npos) << error;

  plat::register_library(rec::kCardlinkLibrary, "/nonexistent/libCardlink.so");
  // Cleared so that the text of the first failure cannot satisfy the check on the second.
  error.clear();
  EXPECT_EQ(CardCalls::load(&error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST_F(CardCallsTest, TheRealLibraryBindsEveryImport) {
  plat::register_library(rec::kCardlinkLibrary, "");
  std::string error;
  // The built library (binding its own imports from the build tree) exports
  // every ordinal the recorder imports.
  auto real = CardCalls::load(&error);
  EXPECT_NE(real, nullptr) << error;
}

// Negative results such as -10 and -215 are ordinary answers from the card, not faults, so they
// come back unchanged. The closing check that Bottom.ini does not exist shows that even these
// calls wrote nothing.
TEST_F(CardCallsTest, ResultsPassThroughAndNothingIsLogged) {
  set_result_(cardlink::ord::Start_Capture, -10);
  set_result_(cardlink::ord::InitMem, -215);
  set_out_(cardlink::ord::UnRecord_Video, 1234);
  EXPECT_EQ(calls_->Start_Capture(1, 2, 352, 288), -10);
  EXPECT_EQ(calls_->InitMem(), -215);
  int32_t frames = 0;
  EXPECT_EQ(calls_->UnRecord_Video(1, 2, &frames), 0);
  EXPECT_EQ(frames, 1234);
  EXPECT_EQ(calls_->Fast_Record_Return_Option(77, 1331), 0);
  EXPECT_EQ(std::string(log_()),
            "Start_Capture(1,2,352,288)\nInitMem()\nUnRecord_Video(1,2,ptr)\n"
            "Fast_Record_Return_Option(77,1331)\n");
  EXPECT_FALSE(plat::file_exists(rec::kBottomIni));
}

// A throw count of -1 makes the call raise on each of the three calls here; a positive count, as
// used in the table test, runs out after that many.
TEST_F(CardCallsTest, StartCaptureFaultGivesMinus99AndOneLinePerCallText) {
  set_throw_(cardlink::ord::Start_Capture, -1);
  EXPECT_EQ(calls_->Start_Capture(1, 2, 352, 288), rec::kGuardFault);
  EXPECT_EQ(bottom("Start_Capture(1,2,352,288)"), "2004-05-06 13:45:10");

  // 13:45:10 plus 65 seconds is 13:46:15. The call text is the key, so the repeated call
  // overwrites its own line with the new time, and the key count stays at 1.
  clock_->advance(std::chrono::seconds(65));
  EXPECT_EQ(calls_->Start_Capture(1, 2, 352, 288), rec::kGuardFault);
  EXPECT_EQ(bottom("Start_Capture(1,2,352,288)"), "2004-05-06 13:46:15");
  EXPECT_EQ(except_keys().size(), 1u);

  // One changed argument makes a different key, so this call adds a second line after the first.
  EXPECT_EQ(calls_->Start_Capture(1, 3, 352, 288), rec::kGuardFault);
  EXPECT_EQ(except_keys(),
            (std::vector<std::string>{"Start_Capture(1,2,352,288)", "Start_Capture(1,3,352,288)"}));
  auto file = plat::read_file(rec::kBottomIni, 64u << 20);
  ASSERT_TRUE(file);
  // Compared byte for byte, which also pins the CRLF line ends and the absence of blank lines.
  EXPECT_EQ(*file,
            "[Except]\r\nStart_Capture(1,2,352,288)=2004-05-06 13:46:15\r\n"
            "Start_Capture(1,3,352,288)=2004-05-06 13:46:15\r\n");
}

// Runs a table of calls, raising once in each, and looks up the exact key. The formats are not
// uniform and must be kept as listed: Set_Text_Option writes TRUE and false, Set_RecMode writes
// TRUE and False, the mask calls log their bare name, and IIC_Write shows 0x40 as 64. The
// 3000000000 argument lies above the signed 32-bit range, so it must be printed as unsigned.
TEST_F(CardCallsTest, EveryMemberLogsItsOwnCallText) {
  rec::MotionAreaMask motion{};
  rec::VideoCoverMask cover{};
  TMessage msg{6579, 1, 12, 0};
  struct Case {
    uint16_t ordinal;
    std::function<int32_t(CardCalls&)> call;
    std::string key;
    // Members that return nothing have no -99 to hand back; their lambdas return 0 and their rows
    // override this default.
    int32_t result = rec::kGuardFault;
  };
  const std::vector<Case> cases = {
      {cardlink::ord::InitMem, [](CardCalls& c) { return c.InitMem(); }, "InitMem"},
      {cardlink::ord::UnInitMem, [](CardCalls& c) { return c.UnInitMem(); }, "UnInitMem"},
      {cardlink::ord::Set_Video_Disp_Option,
       [](CardCalls& c) { return c.Set_Video_Disp_Option(1, 1, 3000000000u); },
       "Set_Video_Disp_Option(1,1,3000000000)"},
      {cardlink::ord::Disp_Video, [](CardCalls& c) { return c.Disp_Video(2, 4, 0, 10, 352, 288); },
       "Disp_Video(2,4,0,10,352,288)"},
      {cardlink::ord::Set_Record_Audio_Option,
       [](CardCalls& c) { return c.Set_Record_Audio_Option(1, 2, false, 7); },
       "Set_Record_Audio_Option(1,2,T,7)"},
      {cardlink::ord::Record_Video,
       [](CardCalls& c) { return c.Record_Video(1, 2, "D:\\Vql-Video\\Image\\A-134510", 0); },
       "Record_Video(1,2,D:\\Vql-Video\\Image\\A-134510)"},
      {cardlink::ord::Set_Text_Option,
       [](CardCalls& c) { return c.Set_Text_Option(1, 2, true, -1, 8, 16); },
       "Set_Text_Option(1,2,TRUE,-1,8,16)"},
      {cardlink::ord::Set_Text_Option,
       [](CardCalls& c) { return c.Set_Text_Option(1, 2, false, 3, 8, 16); },
       "Set_Text_Option(1,2,false,3,8,16)"},
      {cardlink::ord::Set_Card_Bright, [](CardCalls& c) { return c.Set_Card_Bright(3, -20); },
       "Set_Card_Bright(3,-20)"},
      {cardlink::ord::Set_Card_Hue, [](CardCalls& c) { return c.Set_Card_Hue(3, 5); },
       "Set_Card_Hue(3,5)"},
      {cardlink::ord::Set_Card_Contrast, [](CardCalls& c) { return c.Set_Card_Contrast(3, 200); },
       "Set_Card_Contrast(3,200)"},
      {cardlink::ord::Set_VideoCheck_Option,
       [&](CardCalls& c) { return c.Set_VideoCheck_Option(1, 1, 3, 0, motion, 5, 6); },
       "Set_VideoCheck_Option"},
      {cardlink::ord::Set_VideoMask_Option,
       [&](CardCalls& c) { return c.Set_VideoMask_Option(1, 1, cover, 0, true, false); },
       "Set_VideoMask_Option"},
      {cardlink::ord::Set_Audio_Volume, [](CardCalls& c) { return c.Set_Audio_Volume(1, 255); },
       "Set_Audio_Volume(1,255)"},
      {cardlink::ord::Set_Form_Hwnd, [](CardCalls& c) { c.Set_Form_Hwnd(4096); return 0; },
       "Set_Form_Hwnd(4096)", 0},
      {cardlink::ord::Video_Server, [](CardCalls& c) { c.Video_Server(); return 0; },
       "Video_Server", 0},
      {cardlink::ord::NetSend_Msg_Proc, [&](CardCalls& c) { c.NetSend_Msg_Proc(&msg); return 0; },
       "NetSend_Msg_Proc", 0},
      {cardlink::ord::Set_Video_Server_Option,
       [](CardCalls& c) { return c.Set_Video_Server_Option(5, 2, 1, "Gate"); },
       "Set_Video_Server_Option(5,2,1,Gate)"},
      {cardlink::ord::Set_Video_Parameter,
       [](CardCalls& c) { return c.Set_Video_Parameter(1, 2, 9, 1, 2, 3, 4, "x"); },
       "Set_Video_Parameter(1,2,9,...)"},
      {cardlink::ord::Fast_Record_Return_Option,
       [](CardCalls& c) { return c.Fast_Record_Return_Option(4096, 1331); },
       "Fast_Record_Return_Option(4096,1331)"},
      {cardlink::ord::Set_RecMode, [](CardCalls& c) { return c.Set_RecMode(1, 2, true); },
       "Set_RecMode(1,2,TRUE)"},
      {cardlink::ord::Set_RecMode, [](CardCalls& c) { return c.Set_RecMode(1, 2, false); },
       "Set_RecMode(1,2,False)"},
      {cardlink::ord::IIC_Write, [](CardCalls& c) { return c.IIC_Write(1, 0x40, 3, -2); },
       "IIC_Write(1,64,3,-2)"},
      {cardlink::ord::Zoom_ViewPSet,
       [](CardCalls& c) { return c.Zoom_ViewPSet(1, 2, -1, 0, 352, 288); },
       "Zoom_ViewPSet(1,2,-1,0,352,288)"},
      {cardlink::ord::Set_PrepRecode_Time,
       [](CardCalls& c) { return c.Set_PrepRecode_Time(1, 2, 5); }, "Set_PrepRecode_Time(1,2,5)"},
  };
  // Bottom.ini is not emptied between rows, so the keys pile up. That is why the check below
  // compares the count before and after the second call instead of expecting a fixed number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    reset_();
    set_throw_(c.ordinal, 1);
    EXPECT_EQ(c.call(*calls_), c.result);
    EXPECT_NE(bottom(c.key), "<none>");
    // The next call of the same member does not raise and logs nothing new.
    const size_t keys = except_keys().size();
    // The throw count of 1 was used up by the call above, so this one goes through normally.
    c.call(*calls_);
    EXPECT_EQ(except_keys().size(), keys);
  }
  // The pointer members log their pointer as a number.
  set_throw_(cardlink::ord::UnRecord_Video, 1);
  int32_t frames = 0;
  EXPECT_EQ(calls_->UnRecord_Video(1, 2, &frames), rec::kGuardFault);
  bool found = false;
  // The address differs from run to run, so a pattern replaces the exact key; it admits a minus
  // sign because the pointer may be printed as a signed number.
  for (const auto& k : except_keys())
    found = found || std::regex_match(k, std::regex(R"(UnRecord_Video\(1,2,-?[0-9]+\))"));
  EXPECT_TRUE(found);
}

TEST_F(CardCallsTest, MasksAreCopiedAndPassed) {
  rec::MotionAreaMask mask{};
  mask[0] = 1;
  EXPECT_EQ(calls_->Set_VideoCheck_Option(1, 3, 4, 0, mask, 99, 1000), 0);
  EXPECT_EQ(std::string(log_()), "Set_VideoCheck_Option(1,3,4,0,ptr,99,1000)\n");
}

// A raw line break or equals sign in a key would split the line or cut the key short when the file
// is read back. Here "a=b", two CRLFs and "[Except]" collapse to "ab[Except]x": the bracket stays
// because it does not stand at the front.
TEST_F(CardCallsTest, KeysAreCleanedOfLineBreaksEqualsAndLeadingBrackets) {
  set_throw_(cardlink::ord::Record_Video, -1);
  EXPECT_EQ(calls_->Record_Video(1, 1, "a=b\r\n[Except]\r\nx", 0), rec::kGuardFault);
  EXPECT_EQ(except_keys(), std::vector<std::string>{"Record_Video(1,1,ab[Except]x)"});
  // Leading blanks and the bracket behind them go, as do the equals sign and the line feed, while
  // the blank before the line feed survives and separates the two parts.
  EXPECT_TRUE(rec::LogUnhandledException("  [boom=] \nAccess violation"));
  EXPECT_EQ(plat::get_private_profile_keys("Except", rec::kExceptIni),
            std::vector<std::string>{"boom] Access violation"});
  EXPECT_EQ(rec::clean_ini_key("[[x"), "x");
}

// Both threads add keys to one ini file at the same time. Their channel numbers run from 0 to 39,
// so the 80 keys are distinct and a lost update would show up as a missing line.
TEST_F(CardCallsTest, TwoThreadsLoggingLeaveAWellFormedFile) {
  set_throw_(cardlink::ord::Stop_Capture, -1);
  set_throw_(cardlink::ord::Check_Video, -1);
  constexpr int kEach = 40;
  std::thread a([&] {
    for (int i = 0; i < kEach; ++i) calls_->Stop_Capture(1, uint16_t(i));
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) calls_->Check_Video(2, uint16_t(i));
  });
  a.join();
  b.join();
  auto file = plat::read_file(rec::kBottomIni, 64u << 20);
  ASSERT_TRUE(file);
  std::istringstream in(*file);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // getline stops at the line feed and leaves the carriage return, so the expected texts end in
  // \r.
  EXPECT_EQ(line, "[Except]\r");
  int lines = 0;
  const std::regex well_formed(
      R"((Stop_Capture\(1|Check_Video\(2),[0-9]+\)=2004-05-06 13:45:10\r)");
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, well_formed)) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 2 * kEach);
}

// The first character goes into the lowest byte: 'D' is 0x44 and '4' is 0x34, which gives
// 0x34564944. Read byte by byte on a little-endian machine, that spells DIV4.
TEST(PackFourCC, BytesLieInMemoryInOrder) {
  const uint32_t v = rec::PackFourCC('D', 'I', 'V', '4');
  unsigned char bytes[4];
  std::memcpy(bytes, &v, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "DIV4");
  EXPECT_EQ(v, 0x34564944u);
}

}  // namespace
