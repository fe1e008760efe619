// The settings file and the diagnostic logs, byte for byte, and the program
// start's arguments built from the settings.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "board_fixture.h"
#include "platform/clock.h"

namespace {

using namespace encboard;
using enctest::BoardTest;
using enctest::read_host_file;

// Drives the logging and start functions with chosen settings and host state, then compares the
// text they leave in the simulated C: drive with expected strings. The verbose switch is shared by
// these calls, so the fixture turns it off before and after a test and rows that need it turn it
// on themselves. The last test puts fakes into the host call table; they record what Start hands
// to the C runtime, so a row writes its settings first, calls Start, checks the recorded values
// and ends with Stop.
class LogTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    set_verbose(false);
  }
  // A test's virtual clock is a local of its body, so the pointer to it is dropped here before the
  // base class's teardown runs.
  void TearDown() override {
    set_verbose(false);
    plat::set_clock(nullptr);
    BoardTest::TearDown();
  }
};

// Clock parts are padded with zeros but the day with a blank: 5:08:03 gives "05:08:03", day 1
// gives " 1". Both forms keep the length at 25.
TEST(CalendarText, TwentyFourCharactersAndANewline) {
  plat::LocalTime t;
  t.year = 2026, t.month = 12, t.day = 14, t.weekday = 1, t.hour = 5, t.minute = 8, t.second = 3;
  EXPECT_EQ(calendar_text(t), "Mon Dec 14 05:08:03 2026\n");
  // The weekday name comes from the weekday field and is not worked out from the date: 1 January
  // 2026 is a Thursday, yet weekday 2 prints "Tue".
  t.day = 1, t.weekday = 2, t.month = 1, t.hour = 23, t.minute = 59, t.second = 59;
  EXPECT_EQ(calendar_text(t), "Tue Jan  1 23:59:59 2026\n");
  EXPECT_EQ(calendar_text(t).size(), 25u);
}

// The value is cut to eight characters before it is parsed, so "123456789" gives 12345678. Parsing
// stops at the first character that is no digit, hence 0 for "0x10". The fallback is for a missing
// key or section only: "abc" is present and gives 0, not 99.
TEST_F(LogTest, SettingsAreReadAsEightCharacterDecimals) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"7", 7},          {"  12", 12},        {"-3", -3},     {"12abc", 12},
               {"abc", 0},        {"123456789", 12345678}, {"0x10", 0}, {"", 0}};
  for (const Case& c : cases) {
    write_setting("Msg", "tp1", c.text);
    EXPECT_EQ(read_setting("Msg", "tp1", 99), c.expected) << c.text;
  }
  EXPECT_EQ(read_setting("Msg", "NoSuchKey", 99), 99);
  EXPECT_EQ(read_setting("NoSection", "tp1", -4), -4);
  write_numbered_setting("ThreId", "DspID", 7, 4242);
  EXPECT_EQ(setting("ThreId", "DspID7"), "4242");
  EXPECT_EQ(read_numbered_setting("ThreId", "DspID", 7), 4242);
  // The file lives in the Windows folder and keeps CRLF lines.
  std::string file = read_host_file(root_.path() / "C" / "Windows" / "QWTM1300.ini");
  EXPECT_NE(file.find("[ThreId]\r\nDspID7=4242\r\n"), std::string::npos) << file;
}

// The lowest nibble comes first and each is added to '0', so 10 to 15 become the characters ':' to
// '?' rather than letters.
TEST_F(LogTest, DirectDrawValuesAreEightNibbleCharacters) {
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "00000000"},
               {0x12345678, "87654321"},
               {0xFEDCBA90, "09:;<=>?"},
               {0x0000000F, "?0000000"},
               {0xA0000001, "1000000:"}};
  for (const Case& c : cases) EXPECT_EQ(nibble_text(c.value), c.text) << std::hex << c.value;
  // From the low end the nibbles are 2, B, 1, A, 0, 0, F, 7, which gives "2;1:00?7".
  write_nibble_setting("DirectDraw", "g_lpdd", 0x7F00A1B2);
  write_nibble_setting("DirectDraw", "g_lpddsOverlay", 0);
  std::string file = read_host_file(root_.path() / "C" / "Windows" / "QWTM1300.ini");
  EXPECT_NE(file.find("[DirectDraw]\r\ng_lpdd=2;1:00?7\r\ng_lpddsOverlay=00000000\r\n"), std::string::npos)
      << file;
}

// The setting is a count of verbose starts left: 1 answers true and is stored back as 0, while 0
// and -2 answer false and stay as they are.
TEST_F(LogTest, VerboseCountdown) {
  EXPECT_FALSE(take_verbose_countdown());  // missing key: off, nothing written
  EXPECT_EQ(setting("Msg", "tp0"), "<none>");
  write_setting("Msg", "tp0", "1");
  EXPECT_TRUE(take_verbose_countdown());
  EXPECT_EQ(setting("Msg", "tp0"), "0");
  EXPECT_FALSE(take_verbose_countdown());
  EXPECT_EQ(setting("Msg", "tp0"), "0");
  write_setting("Msg", "tp0", "-2");
  EXPECT_FALSE(take_verbose_countdown());
  EXPECT_EQ(setting("Msg", "tp0"), "-2");
}

TEST_F(LogTest, InformationAndErrorLinesByteForByte) {
  // A fixed clock gives both log entries one known time; it is converted with to_local so that the
  // expected text holds in whatever time zone the test runs.
  plat::VirtualClock vc(std::chrono::system_clock::from_time_t(1797000000));
  plat::set_clock(&vc);
  const std::string when = calendar_text(plat::to_local(vc.wall()));
  ASSERT_EQ(when.size(), 25u);

  std::vector<std::string> boxes;
  set_box_handler([&](std::string_view text, std::string_view caption) {
    boxes.push_back(std::string(caption) + "|" + std::string(text));
  });

  // Not verbose: nothing at all.
  write_setting("Msg", "tp2", "1");
  // Both settings are on here, so the silence checked below is due to the verbose switch alone.
  write_setting("Msg", "tp3", "1");
  addmessage("A%d", 1);
  Errmessage("B%d", 2);
  EXPECT_FALSE(current_folder_has("DspSta.txt"));
  EXPECT_TRUE(boxes.empty());

  set_verbose(true);
  addmessage("StartViDsp,ChanNum(%d)", 3);
  Errmessage("InitDsp(%d) Faild:Code -6\n", 3);
  // The time text ends in its own newline, so the closing bracket of an entry falls on the next
  // line. The error text brings a further newline of its own before the bracketed time.
  EXPECT_EQ(current_folder_file("DspSta.txt"),
            "\n    Success: StartViDsp,ChanNum(3)(" + when + ")\r\n" +
                "\nMessage      InitDsp(3) Faild:Code -6\n(" + when + ")\r\n");
  // Only addmessage raised a box; the Errmessage call added none.
  EXPECT_EQ(boxes, std::vector<std::string>{"Success|StartViDsp,ChanNum(3)"});

  // tp2 off: no line, and the box shows an empty text.
  write_setting("Msg", "tp2", "0");
  boxes.clear();
  addmessage("Hidden");
  EXPECT_EQ(boxes, std::vector<std::string>{"Success|"});
  EXPECT_EQ(current_folder_file("DspSta.txt").find("Hidden"), std::string::npos);
}

TEST_F(LogTest, ChannelRecorderAndMarkerLogs) {
  // Refused ring copies: verbose only.
  log_ring_refusal(2, "mp4bufp", 8892, 131072, 3);
  EXPECT_FALSE(current_folder_has("Channel2.txt"));
  set_verbose(true);
  log_ring_refusal(2, "mp4bufp", 8892, 131072, 3);
  log_ring_refusal(2, "tmpAubufp", 692, 4001, 5);
  EXPECT_EQ(current_folder_file("Channel2.txt"),
            "mp4bufp(Addr:8892,LEN(131072)3)\r\ntmpAubufp(Addr:692,LEN(4001)5)\r\n");

  // Recorder ring splits: only while "C:\DspSta.R" exists, verbose or not.
  set_verbose(false);
  log_split_failure(0, "InBufW,tmpbufp", 100, 200, 11);
  EXPECT_FALSE(current_folder_has("Channel0.txt"));
  EXPECT_FALSE(marker_file_exists());
  ASSERT_TRUE(plat::replace_file_atomic("C:\\DspSta.R", ""));
  EXPECT_TRUE(marker_file_exists());
  log_split_failure(0, "InBufW,Gettotlen", 100, 200, 13);
  EXPECT_EQ(current_folder_file("Channel0.txt"), "InBufW,Gettotlen(Addr:100,LEN(200)13)\r\n");

  // Recorder write faults: always, into "Er<name>.txt".
  append_recorder_error("AvfEvent1", recorder_error_wsize(12, "T1"));
  append_recorder_error("AvfEvent1", recorder_error_first_write(21, "T2"));
  append_recorder_error("AvfEvent1", recorder_error_write(51, 1, "T3"));
  EXPECT_EQ(current_folder_file("ErAvfEvent1.txt"),
            "Er:Wsize=12,(timeT1)\r\nEr:FWFaluCou=21,(timeT2)\r\n"
            "Er:WFaluCou=51,tmpfflg=1,(timeT3)\r\n");
}

TEST_F(LogTest, BlockDumpByteForByte) {
  auto block = std::make_unique<DspSharedBlock>();
  // Every field not set below must print as 0, so the whole block is cleared first.
  std::memset(block.get(), 0, sizeof(DspSharedBlock));
  block->BusyFlag = 0x40;
  block->CommFlag = 0x4010;
  block->RegStatu = 0x1234;
  // Numbers are dumped as unsigned 32-bit hexadecimal without leading zeros: -1 prints as ffffffff
  // and 500000 as 7a120.
  block->ExitFlag = -1;
  block->Bitrat = 500000;
  std::memcpy(block->PrinWDat1, "LINE-B", 6);
  std::memset(block->PrinWDat2, 'A', 40);  // no terminator: the dump stops at the field's end
  block->Dstride = 2048;
  block->Dbpp = 2;
  block->ResetDatBuffl = 1;
  ProcessorRecord& rec = *record(5);
  rec.zero();
  rec.DspIndex = 5;
  rec.endianness = 1;
  rec.processor_handle = 0x1A;
  rec.message_event = 0x2B;
  rec.thread_handle = 0x3C;
  rec.cruntime_handle = 0x4D;
  rec.shared_handle = 0x5E;
  rec.rotation = 90;
  rec.clleft = 10, rec.cltop = 20, rec.clright = 362, rec.clbottom = 308;
  // The record only borrows the block, which the unique_ptr owns, so the pointer is taken out
  // again before the test ends.
  rec.shared_block.store(block.get());
  write_block_dump(rec);
  std::string expected =
      "Endianess=1\r\nDSPHandle=1a\r\nEventHandle=2b\r\nEventSynchHandle=0\r\n"
      "ThreadHandle=3c\r\nCRTHandle=4d\r\nStatus=0\r\nMemoryHandle=5e\r\n"
      "RotateAngleValue=5a\r\nBCHSValue=0\r\nclleft=a\r\ncltop=14\r\nclright=16a\r\n"
      "clbottom=134\r\nNextBuffBg\r\n"
      "BusyFlag=40\r\nCommFlag=4010\r\nIICCommFlag=0\r\nErrorFlag=0\r\nRegStatu=1234\r\n"
      "MotionValu=0\r\nExitFlag=ffffffff\r\nResiveFlag2=0\r\nResiveFlag3=0\r\n"
      "Bitrat=7a120\r\nTXpos=0\r\nTYpos=0\r\nDXpos=0\r\nPrinWDat1=LINE-B\r\n"
      "PrinWDat2=" + std::string(40, 'A') + "\r\n"
      "PXpos=0\r\nPYpos=0\r\nBrightnessValue=0\r\nContrastValue=0\r\nHueValue=0\r\n"
      "SaturationValue=0\r\nDLeft=0\r\nDTop=0\r\nDRight=0\r\nDBottom=0\r\nExitDspFlag=0\r\n"
      "DPhyAdr=0\r\nDstride=800\r\nDbpp=2\r\nnot555a=0\r\nEnc_len=0\r\nPOffice=0\r\n"
      "Au_Enc_len=0\r\nDatSavlen=0\r\nCodeTime=0\r\nZoomCoverTime=0\r\nBmpFulFl=0\r\n"
      "MastotSet=0\r\nSizeChgflg=0\r\niLimitValu=0\r\nSubsAddr=0\r\nAddres=0\r\n"
      "ByteForRW=0\r\nIICRwFlmW=0\r\nResetDatBuffl=1\r\n";
  EXPECT_EQ(current_folder_file("SavDat5.txt"), expected);
  // Created anew each time.
  write_block_dump(rec);
  EXPECT_EQ(current_folder_file("SavDat5.txt"), expected);
  rec.shared_block.store(nullptr);
  rec.zero();
}

// ---- the program start's arguments ----

std::mutex g_args_mutex;
std::vector<std::string> g_args;
tmmanCruntimeIo g_io{};
tmmanStatus fake_load(tmmanHandle, uint32_t addr, const char* image) {
  return addr == TMMAN_DEFAULT_ADDRESS && std::strcmp(image, "Encboard.386") == 0 ? TMOK
                                                                                  : TMERR_NO_IMAGE;
}
tmmanStatus fake_endian(tmmanHandle, uint32_t* e) {
  *e = TMMAN_LITTLE_ENDIAN;
  return TMOK;
}
// Copies the arguments into strings and the I/O structure by value, so the checks after Start do
// not depend on how long the caller keeps its own. The answer 1 counts as success here, and Start
// passes the server handle 77 on as its result.
int32_t fake_create(uint32_t, int32_t argc, char** argv, const tmmanCruntimeIo* io,
                    tmmanHandle* server) {
  std::lock_guard lk(g_args_mutex);
  g_args.assign(argv, argv + argc);
  g_io = *io;
  *server = 77;
  return 1;
}
tmmanStatus fake_start(tmmanHandle) { return TMOK; }
std::atomic<int> g_destroyed{0};
tmmanStatus fake_destroy(tmmanHandle, uint32_t* status) {
  *status = 0;
  ++g_destroyed;
  return TMOK;
}
tmmanStatus fake_start_fails(tmmanHandle) { return TMERR_NOT_LOADED; }

TEST_F(LogTest, ProgramArgumentsFollowTheSettings) {
  auto& hc = host_calls();
  hc.DSPLoad = fake_load;
  hc.DSPGetEndianess = fake_endian;
  hc.CruntimeCreate = fake_create;
  hc.DSPStart = fake_start;
  hc.CruntimeDestroy = fake_destroy;

  struct Case {
    bool verbose;
    const char* show_ms;
    const char* stand;
    const char* rate;
    // The first letter is R when not verbose, D when verbose, and d when verbose with ShowMs at 1.
    // The second follows InputStand, where 7 gives the same A as 0. The digit is the rate setting,
    // or 0 for one outside 0 to 2: "9" gives dP0 although the rate stays 22,000 Hz.
    const char* mode;
    int sample_rate;
  } cases[] = {
      // An unknown rate at the first start gives 8,000 Hz.
      {false, "0", "0", "7", "RA0ST3.txt", 8000},
      {false, "0", "1", "1", "RM1ST3.txt", 16000},
      {true, "0", "2", "2", "DN2ST3.txt", 22000},
      // An unknown rate later keeps the rate of the start before.
      {true, "1", "3", "9", "dP0ST3.txt", 22000},
      {false, "0", "4", "0", "Rn0ST3.txt", 8000},
      {false, "0", "5", "0", "Rp0ST3.txt", 8000},
      {false, "0", "6", "0", "RM0ST3.txt", 8000},
      {false, "0", "7", "0", "RA0ST3.txt", 8000},
  };
  // The rows must run in this order, because the sample rate outlives a start: the row with rate
  // "9" expects the 22,000 Hz left by the row before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    set_verbose(c.verbose);
    write_setting("Msg", "ShowMs", c.show_ms);
    write_setting("VideoIn", "InputStand", c.stand);
    write_setting("AudioIn", "SampleRateSet", c.rate);
    plat::Event* exit_event = nullptr;
    uint32_t endian = 0;
    EXPECT_EQ(Start(5, 3, "Encboard.386", &exit_event, &endian, 2), 77u);
    ASSERT_NE(exit_event, nullptr);
    EXPECT_EQ(endian, TMMAN_LITTLE_ENDIAN);
    {
      std::lock_guard lk(g_args_mutex);
      EXPECT_EQ(g_args, (std::vector<std::string>{"Encboard.386", "Message3", "ExitMessage3",
                                                  "Memory3", c.mode}));
      EXPECT_EQ(g_io.OptionFlags, 0x10u);
      EXPECT_EQ(g_io.One, 1u);
      // The caller and the C runtime must get the same event, or the program's exit would not
      // reach Stop.
      EXPECT_EQ(g_io.ExitEvent, exit_event);
      EXPECT_EQ(g_io.Sequence, 2u);
    }
    EXPECT_EQ(sample_rate(), c.sample_rate);
    EXPECT_EQ(current_folder_has(c.mode), c.verbose);
    // Keeps a file left by one row from being seen by a later row with the same name. Where none
    // was written, remove just answers false.
    std::filesystem::remove(root_.path() / "C" / c.mode);
    // The fakes run no program that could signal its end, so the test sets the exit event itself
    // before Stop.
    exit_event->set();
    EXPECT_EQ(Stop(5, 77, exit_event), 0);
  }

  // A start that fails destroys the C-runtime server and answers 0.
  hc.DSPStart = fake_start_fails;
  // Earlier calls may already have raised the counter, so only the difference is checked.
  int before = g_destroyed.load();
  plat::Event* exit_event = nullptr;
  EXPECT_EQ(Start(5, 3, "Encboard.386", &exit_event, nullptr, 0), 0u);
  EXPECT_EQ(exit_event, nullptr);
  EXPECT_EQ(g_destroyed.load(), before + 1);
  // A missing image fails at the load.
  EXPECT_EQ(Start(5, 3, "Other.386", &exit_event, nullptr, 0), 0u);
}

}  // namespace
