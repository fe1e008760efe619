// The capture-card library's frame, linked directly: the records and their
// numbering, InitMem and UnInitMem and the order of their calls, the polling
// thread and its tick flags on virtual time, the small operations, and the
// card and channel checks of every operation. The other libraries are the
// recording stand-in (fake_imports.cpp), bound by name as at load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cardlink/library.h"
#include "cardlink/tests/fake_binding.h"
#include "platform/clock.h"
#include "platform/dll_names.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace cardlink;

using cardtest::split_lines;

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_.bind();
    // A failed ASSERT inside bind() leaves just bind(), not its caller. Any set-up step added
    // later belongs after this check, or it would run with imports that are not bound.
    if (HasFatalFailure()) return;
  }
  static void TearDownTestSuite() {
    // The thread has to be gone before release() drops the modules that hold the bound functions.
    stop_polling();
    fake_.release();
  }

  void SetUp() override { start(4, 1); }
  void TearDown() override {
    stop_polling();  // before the virtual clock goes away
    // The platform holds a plain pointer to the clock, so it is put back to the default before the
    // object behind it is destroyed.
    plat::set_clock(nullptr);
    clock_.reset();
  }

  // Virtual time for the polling thread (installed before InitMem starts it).
  plat::VirtualClock& use_virtual_clock() {
    clock_ = std::make_unique<plat::VirtualClock>();
    plat::set_clock(clock_.get());
    return *clock_;
  }

  // Fresh library state over a stand-in with `processors` processors.
  void start(int processors, int winio) {
    processors_ = processors;
    winio_ = winio;
    install_imports_for_tests(fake_.imports);
    // Comes last, so the log is empty when the test makes its first call.
    fake_.reset(processors, winio);
  }
  // Empties the log in the middle of a test. Passing the remembered numbers matters: other values
  // would change which indexes ChannelOpen accepts from then on.
  void clear_calls() { fake_.reset(processors_, winio_); }
  std::vector<std::string> calls() { return split_lines(fake_.log()); }
  // Keeps the log lines of one function. The bracket belongs to the prefix, so that asking for
  // "SetOsd" does not also return "SetOsdDisplayMode" lines.
  std::vector<std::string> calls_named(const std::string& name) {
    std::vector<std::string> out;
    for (auto& c : calls())
      if (c.rfind(name + "(", 0) == 0) out.push_back(c);
    return out;
  }

  static inline cardtest::FakeBinding fake_;
  int processors_ = 4, winio_ = 1;
  std::unique_ptr<plat::VirtualClock> clock_;
  vqltest::TempRoot root_;
};

// ---- InitMem: groups, records and the order of its calls ----

TEST_F(FrameTest, ProcessorsFormGroupsOfFourUpToThirtySixCards) {
  struct Case {
    int processors;
    int cards;
  };
  // The card count is the processor count divided by four, rounded up, and capped at 36: 5
  // processors give 2 cards, 144 give exactly 36, and 200 still give 36.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{4, 1}, Case{5, 2}, Case{8, 2}, Case{144, 36},
                 Case{200, 36}}) {
    SCOPED_TRACE("processors " + std::to_string(c.processors));
    start(c.processors, 1);
    EXPECT_EQ(InitMem(), kInitMemStarted);
    EXPECT_EQ(Get_Card_Count(), c.cards);
    EXPECT_EQ(lib().groups_last, c.cards);
    // Goes through the whole table and not just the cards in use, so a record filled in beyond the
    // count is noticed.
    for (int k = 0; k < kCards; ++k) {
      const CardGroup& g = lib().cards[k];
      EXPECT_EQ(g.kind, k < c.cards ? kKindEncoderGroup : 0);
      EXPECT_EQ(g.present, 0);
      // The numbering covers full groups even when the last one is partly empty. With 5 processors
      // card 2 still gets indexes 4 to 7 and handles 5 to 8, though processor 4 is the last that
      // exists. The handles are preset by InitMem before any channel is opened.
      for (int ch = 0; ch < kChannelsPerCard; ++ch) {
        const ChannelBlock& b = g.channels[ch];
        EXPECT_EQ(b.DspIndex, k < c.cards ? k * 4 + ch : 0);
        EXPECT_EQ(b.ChannelHandle, k < c.cards ? k * 4 + ch + 1 : 0);
      }
    }
    // Zero processors register no callback; any other count does.
    EXPECT_EQ(calls_named("RegStreamReadCallback").size(), c.cards > 0 ? 1u : 0u);
    // Ends this round's polling thread before start() installs fresh state for the next case.
    UnInitMem();
  }
}

TEST_F(FrameTest, InitMemCallsInOrderAndSetsTheDefaults) {
  EXPECT_EQ(InitMem(), kInitMemStarted);
  // Comparing the complete log checks the order and also that nothing else is called, in
  // particular that InitMem opens no channel. 16711935 is 0xFF00FF.
  EXPECT_EQ(calls(), (std::vector<std::string>{"InitializeWinIo()", "InitDSPs()",
                                               "RegStreamReadCallback()",
                                               "SetOverlayColorKey(16711935)"}));
  // One channel in the middle of the card stands for all of them here, so a default that went
  // wrong on another channel would not show in this test.
  const ChannelBlock& b = lib().cards[0].channels[2];
  EXPECT_EQ(lib().cards[0].capture_width, 384);
  EXPECT_EQ(lib().cards[0].capture_height, 288);
  EXPECT_EQ((std::vector<int32_t>(b.preview_rect, b.preview_rect + 4)),
            (std::vector<int32_t>{0, 0, 352, 288}));
  EXPECT_EQ(b.with_audio, 1);
  EXPECT_EQ(b.stream_type_setting, 3);
  EXPECT_EQ(b.bit_rate, 500000);
  EXPECT_EQ(b.frame_rate_sent, 25);
  EXPECT_EQ(b.data_rate, 500);
  EXPECT_EQ(b.quantizer, 7);
  EXPECT_EQ(b.key_frame_interval, 25);
  EXPECT_EQ(b.frame_rate, 25);
  EXPECT_EQ((std::vector<int32_t>(b.quantizer_triple, b.quantizer_triple + 3)),
            (std::vector<int32_t>{18, 18, 23}));
  // Holds the last column and row of a 352 x 288 picture, 351 and 287, whereas preview_rect above
  // holds the full width and height.
  EXPECT_EQ((std::vector<int32_t>(b.detection_rect, b.detection_rect + 4)),
            (std::vector<int32_t>{0, 0, 351, 287}));
  EXPECT_EQ(b.detection_count, 1);
  // The letters are stored lowest byte first: 6D 70 34 32 reads "mp42".
  EXPECT_EQ(b.compression_value, 0x3234706D);  // "mp42"
  // By default the whole picture is watched. ASSERT stops at the first wrong cell instead of
  // reporting hundreds of them.
  for (uint8_t m : b.MotionAreaMask) ASSERT_EQ(m, 1);
  EXPECT_EQ(b.line1.codes[0], 0x9004);
  EXPECT_EQ(b.line1.codes[10], 0x900A);
  EXPECT_EQ(b.line1.codes[11], 0);
  EXPECT_EQ(b.line2.codes[0], 0);
  // The copy of what was last sent must match byte for byte, padding included, right after the
  // start.
  EXPECT_EQ(std::memcmp(&b.line1, &b.line1_sent, sizeof b.line1), 0);
  EXPECT_EQ(b.type10, 65535);
  EXPECT_EQ(b.type12, 20);
  EXPECT_EQ(b.type13, 65535);
  EXPECT_EQ(b.line2_kind, 1);
  UnInitMem();
}

TEST_F(FrameTest, WithoutPhysicalMemoryInitMemRefusesAndDoesNothingMore) {
  start(4, 0);
  EXPECT_EQ(InitMem(), -1);
  // InitDSPs is missing from the log: the refusal comes before the processors are touched.
  EXPECT_EQ(calls(), (std::vector<std::string>{"InitializeWinIo()"}));
  EXPECT_EQ(Get_Card_Count(), 0);
  // No thread was started, which is why this test can end without UnInitMem.
  EXPECT_FALSE(lib().poll_thread.joinable());
}

TEST_F(FrameTest, ASecondInitMemKeepsTheCardNumbering) {
  start(8, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  // Called again with no UnInitMem in between. Had the groups been appended a second time, the
  // count below would be 4 and not 2.
  ASSERT_EQ(InitMem(), kInitMemStarted);
  EXPECT_EQ(Get_Card_Count(), 2);
  clear_calls();
  // Card 2 channel 3 is still processor 6, and card 3 has no processor.
  EXPECT_EQ(Start_Capture(2, 3, 352, 288), 0);
  // (2 - 1) * 4 + (3 - 1) = 6.
  EXPECT_EQ(calls_named("ChannelOpen"), (std::vector<std::string>{"ChannelOpen(6)"}));
  EXPECT_EQ(Start_Capture(3, 1, 352, 288), kNoChannelHandle);
  // Still one line: card 3 was refused before the encoder-board library was asked.
  EXPECT_EQ(calls_named("ChannelOpen").size(), 1u);
  UnInitMem();
}

// ---- UnInitMem ----

TEST_F(FrameTest, UnInitMemStopsTheThreadThenClosesServerChannelsAndProcessors) {
  start(8, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  // Opening a channel is what makes card 1 present. Card 2 is left unopened on purpose, to show
  // below that its handles are not closed.
  ASSERT_EQ(Start_Capture(1, 1, 352, 288), 0);
  ASSERT_EQ(Start_Capture(1, 2, 352, 288), 0);
  Set_Form_Hwnd(77);
  // Needed for the first line of the expected log: without a created server, UnInitMem has none to
  // close.
  Video_Server();
  EXPECT_EQ(lib().server_created, 1);
  // Eight processors fill table entries 0 to 7, one for each channel of both cards; entry 8 is the
  // first that must stay empty.
  for (int e = 0; e < 8; ++e) {
    EXPECT_EQ(lib().channel_table[e].kind, 6) << e;
    EXPECT_EQ(lib().channel_table[e].width, 352) << e;
    EXPECT_EQ(lib().channel_table[e].height, 288) << e;
  }
  EXPECT_EQ(lib().channel_table[8].kind, 0);
  clear_calls();
  EXPECT_EQ(UnInitMem(), 0);
  EXPECT_FALSE(lib().poll_thread.joinable());
  EXPECT_FALSE(lib().poll_running.load());
  // Card 1 is present: its four handles close; card 2 was never opened.
  EXPECT_EQ(calls(), (std::vector<std::string>{"Close_Video_Servoice()", "ChannelClose(1)",
                                               "ChannelClose(2)", "ChannelClose(3)",
                                               "ChannelClose(4)", "DeInitDSPs()"}));
}

TEST_F(FrameTest, TheServerIsCreatedWithTheCardsDescriptionsAndTheHostWindow) {
  ASSERT_EQ(InitMem(), kInitMemStarted);
  Set_Form_Hwnd(77);
  // Ties camera 3 to card 1, channel 3. The 3 in the Set_Video_Option line at the end of this test
  // is this camera number.
  EXPECT_EQ(Set_Video_Server_Option(3, 1, 3, "Gate"), 0);
  clear_calls();
  Video_Server();
  // The picture standard is asked through the card's first handle, and the window is handed over
  // before the server is created.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GetVideoPara(1)", "Set_Msg_Hanel(77)",
                                               "Create_Video_Servoice()"}));
  // A channel opened later refreshes its card's descriptions in the server,
  // for the camera that shows it.
  clear_calls();
  ASSERT_EQ(Start_Capture(1, 3, 352, 288), 0);
  // Channel 3 of card 1 is processor 2, hence ChannelOpen(2). The standard is still read through
  // handle 1, although channel 3 is the one being opened.
  EXPECT_EQ(calls(), (std::vector<std::string>{"ChannelOpen(2)", "Set_Msg_Hanel(77)",
                                               "GetVideoPara(1)", "Set_Video_Option(3,6,352,288)"}));
  UnInitMem();
}

TEST_F(FrameTest, UnInitMemCallsOnlyWhatWasStarted) {
  start(0, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  clear_calls();
  EXPECT_EQ(UnInitMem(), 0);
  // With no processors not even DeInitDSPs is called, although InitMem did call InitDSPs.
  EXPECT_TRUE(calls().empty());
}

// ---- Polling thread and tick flags ----

TEST_F(FrameTest, TickFlagsAreSetByAPassOverAStartedCardAndReadOnce) {
  // Has to come before InitMem, so that the polling thread does its first wait on this clock.
  plat::VirtualClock& clock = use_virtual_clock();
  ASSERT_EQ(InitMem(), kInitMemStarted);
  // Waits until the thread is blocked on the clock. If time moved on before that, the thread's 10
  // ms would count from the later time and the pass would be missed.
  ASSERT_TRUE(clock.await_waiters(1));
  // No card was started: a pass sets nothing.
  clock.advance(std::chrono::milliseconds(10));
  // The thread waiting again means that its pass is over, so the zeros read next are the result of
  // a pass and not of reading too early.
  ASSERT_TRUE(clock.await_waiters(1));
  for (uint8_t n = 1; n <= 5; ++n) EXPECT_EQ(Get_Tick_Flag(n), 0);

  // Makes the card present; the same 10 ms pass that set nothing before now sets all five flags.
  ASSERT_EQ(Start_Capture(1, 1, 352, 288), 0);
  clock.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(clock.await_waiters(1));
  // Reading a flag takes it: the first read finds 1 and clears it, so the second finds 0. The
  // flags are separate, and reading one leaves the others set.
  for (uint8_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(Get_Tick_Flag(n), 1) << int(n);
    EXPECT_EQ(Get_Tick_Flag(n), 0) << int(n);
  }
  // Flags are numbered 1 to 5. The values on either side and the largest uint8_t are answered with
  // -1, which a caller can tell from a flag that is not set.
  for (uint8_t n : {0, 6, 255}) EXPECT_EQ(Get_Tick_Flag(n), -1);
  EXPECT_EQ(UnInitMem(), 0);
}

// A pass gives each card in use a slot of 10 ms in turn; a started card's
// slots set the flags. With two cards in use and only the second started, its
// slots come at 10, 30, 50 ... ms from the thread's start. A slot before the
// thread's end still counts when read after it.
TEST_F(FrameTest, TickFlagsFollowTheSlotsOfTheStartedCardsOnly) {
  plat::VirtualClock& clock = use_virtual_clock();
  start(8, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  ASSERT_EQ(Get_Card_Count(), 2);
  ASSERT_TRUE(clock.await_waiters(1));
  // Card 1 has the slots at 0, 20, 40 ms and so on but was never started, so those must leave the
  // flags alone.
  ASSERT_EQ(Start_Capture(2, 3, 352, 288), 0);
  struct Step {
    int at_ms;  // from the thread's start
    int32_t flag1, flag2;
  };
  // At 10 ms the first slot of card 2 counts. By 20 ms just card 1 has had a slot, and by 29 ms
  // there was none, so both flags read 0. At 31 ms the slot at 30 is seen, and at 200 ms the many
  // slots since then show as a single 1.
  const Step steps[] = {{5, 0, 0}, {10, 1, 1}, {20, 0, 0}, {29, 0, 0}, {31, 1, 1}, {200, 1, 1}};
  int now = 0;
  for (const Step& st : steps) {
    // Steps are given from the start while the clock moves by a distance, hence the difference.
    // Nothing waits for the thread after the advance, so the flags must come out right whether or
    // not it has already woken.
    clock.advance(std::chrono::milliseconds(st.at_ms - now));
    now = st.at_ms;
    EXPECT_EQ(Get_Tick_Flag(1), st.flag1) << "at " << st.at_ms << " ms";
    EXPECT_EQ(Get_Tick_Flag(2), st.flag2) << "at " << st.at_ms << " ms";
  }
  // Flag 3 was never read: slots have passed. Flag 1 was last read at 200 ms;
  // the slot at 210 ms comes before the thread's end (215 ms), so the flag is
  // still set when read after the end.
  clock.advance(std::chrono::milliseconds(15));
  // Stops the thread at 215 ms, between card 2's slots at 210 and 230 ms.
  EXPECT_EQ(UnInitMem(), 0);
  // Moves past the times at which further slots would have come, to show that the end of the
  // thread also ends the counting.
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(Get_Tick_Flag(3), 1);
  EXPECT_EQ(Get_Tick_Flag(3), 0);
  EXPECT_EQ(Get_Tick_Flag(1), 1) << "the slot at 210 ms";
  EXPECT_EQ(Get_Tick_Flag(1), 0) << "no slot after the thread's end";
}

TEST_F(FrameTest, WithNoCardThePollingThreadWaitsForTheStopRequest) {
  plat::VirtualClock& clock = use_virtual_clock();
  // The clock is already installed here, and a fresh start leaves it in place.
  start(0, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  // The thread blocks on the clock rather than spinning, and the stop request
  // ends it without any time passing.
  ASSERT_TRUE(clock.await_waiters(1));
  // The thread runs even though there is no card to poll, so UnInitMem has a thread to stop in
  // this case too.
  EXPECT_TRUE(lib().poll_running.load());
  EXPECT_EQ(UnInitMem(), 0);
  EXPECT_FALSE(lib().poll_running.load());
  EXPECT_EQ(clock.waiters(), 0);
}

// ---- Small operations with fixed answers ----

TEST_F(FrameTest, SmallOperationsAnswerAsTheTableSays) {
  EXPECT_EQ(Get_Dll_Version(), 0x01000406);
  EXPECT_EQ(Get_Build_Date(), 20030312);
  EXPECT_EQ(Reserved_93(7), 0);
  EXPECT_EQ(Reserved_94(), 0);
  // 9 and 0 are both stored as 4, while 7 and 1 are kept as given. Each call fills its own entry,
  // so one call does not show in another's value.
  Set_Thread_Priority_1(9);
  Set_Thread_Priority_2(0);
  Set_Thread_Priority_3(7);
  Set_Thread_Priority_4(1);
  EXPECT_EQ(lib().thread_priority[0], 4);
  EXPECT_EQ(lib().thread_priority[1], 4);
  EXPECT_EQ(lib().thread_priority[2], 7);
  EXPECT_EQ(lib().thread_priority[3], 1);

  ASSERT_EQ(InitMem(), kInitMemStarted);
  // The card operations below refuse with -1 until the card is present, so a channel is opened
  // first.
  ASSERT_EQ(Start_Capture(1, 1, 352, 288), 0);
  EXPECT_EQ(Set_Card_Flag(1), -2);
  EXPECT_EQ(Clear_Card_Flag(1), 0);
  // A marker value: the two port reads answer 0 but must leave the caller's word as it was.
  uint32_t word = 0xDEADBEEF;
  EXPECT_EQ(Get_Card_Port_Mask(1, &word), 0);
  EXPECT_EQ(word, 0xDEADBEEFu);
  EXPECT_EQ(Get_Card_Port_Data(1, &word), 0);
  EXPECT_EQ(word, 0xDEADBEEFu);
  // Here the opposite holds: the 9 must be overwritten with 0.
  uint8_t byte = 9;
  EXPECT_EQ(Get_Card_HDelay(1, &byte), 0);
  EXPECT_EQ(byte, 0);
  const char* text = nullptr;
  EXPECT_EQ(Get_Card_Text(1, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(Get_Channel_Value(257, 1), 0);  // 257 acts as card 1
  EXPECT_EQ(Set_Channel_Flag(1, 4, 7), 0);
  EXPECT_EQ(Get_Channel_Flag(1, 4, &byte), 0);
  EXPECT_EQ(byte, 7);
  EXPECT_EQ(Check_Dma_Stall(1), 0);
  // Card 30 is not in use and still gets 0, so this answer does not depend on a card check.
  EXPECT_EQ(Check_Dma_Stall(30), 0);

  clear_calls();
  // Camera numbers run from 1 to 144, which is 36 cards of four channels. 0 and 145 lie just
  // outside and must not reach the server; 144 is the last one passed on.
  EXPECT_EQ(Set_Video_Server_Option(0, 1, 1, "Cam"), -1);
  EXPECT_EQ(Set_Video_Server_Option(145, 1, 1, "Cam"), -1);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(Set_Video_Server_Option(144, 1, 1, "Cam"), 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"Set_NetServer_Option(144,1,1)"}));
  UnInitMem();
}

TEST_F(FrameTest, RegisterWindowsThatNoCardAnnouncedAreNotTouched) {
  ASSERT_EQ(InitMem(), kInitMemStarted);
  ASSERT_EQ(Start_Capture(1, 1, 352, 288), 0);
  clear_calls();
  // Three different values, so that a write to any of the outputs would show after the loop.
  uint8_t v8 = 5;
  uint16_t v16 = 6;
  uint32_t v32 = 7;
  // Both directions are tried at all three widths, as each width has its own value argument.
  for (uint8_t width : {1, 2, 4}) {
    EXPECT_EQ(Read_Card_Register(1, 0x10, width, &v8, &v16, &v32), -1);
    EXPECT_EQ(Write_Card_Register(1, 0x10, width, 1, 2, 3), -1);
  }
  EXPECT_EQ(v8, 5);
  EXPECT_EQ(v16, 6);
  EXPECT_EQ(v32, 7u);
  EXPECT_TRUE(calls().empty());
  UnInitMem();
}

TEST_F(FrameTest, StartCaptureOnAProcessorThatDoesNotRunKeepsTheCardAbsent) {
  start(2, 1);  // processors 0 and 1 run; channels 3 and 4 of card 1 do not
  ASSERT_EQ(InitMem(), kInitMemStarted);
  EXPECT_EQ(Start_Capture(1, 3, 352, 288), kNoChannelHandle);
  EXPECT_EQ(lib().cards[0].channels[2].ChannelHandle, 0);
  EXPECT_EQ(lib().cards[0].present, 0);
  // The attempt is recorded even though the channel did not open; what decides the card checks is
  // `present`, as the next line shows.
  EXPECT_EQ(lib().cards[0].capture_started, 1);
  EXPECT_EQ(Check_Card(1, 0), -1);
  // A later success on another channel of the same card makes it present and stores the new
  // picture size for the card.
  EXPECT_EQ(Start_Capture(1, 1, 704, 576), 0);
  EXPECT_EQ(Check_Card(1, 0), 0);
  EXPECT_EQ(lib().cards[0].capture_width, 704);
  clear_calls();
  EXPECT_EQ(Stop_Capture(1, 3), 0);  // handle 0: nothing to close
  EXPECT_EQ(Stop_Capture(1, 1), 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"ChannelClose(1)"}));
  UnInitMem();
}

// ---- Stream callback and data notices of processors outside the groups ----

TEST_F(FrameTest, StreamsOfProcessorsOutsideTheGroupsAreIgnored) {
  start(8, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  clear_calls();
  const uint8_t block[8] = {'0', '0', 'd', 'c', 0, 0, 0, 0};
  // Processor numbers count from 1 here: 6 is card (6 - 1) / 4 + 1 = 2, channel (6 - 1) % 4 + 1 =
  // 2, and 8 is card 2, channel 4. 0, 9 and 65545 belong to no channel of the two cards and leave
  // no line in the log.
  for (uint32_t n : {1u, 6u, 8u, 0u, 9u, 0x10000u + 9u}) stream_read_callback(n, 8, block, 0, 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"Fill_Compress_Data(1,1,8,1)",
                                               "Fill_Compress_Data(2,2,8,1)",
                                               "Fill_Compress_Data(2,4,8,1)"}));
  clear_calls();
  // These notices carry a zero-based index, so with processors 0 to 7 the first one outside is 8,
  // and -1 lies below the range. Both handlers must drop them before any read from the board.
  for (int32_t w : {8, 100, 65535, -1}) {
    TMessage m{5024, w, w + 1, 0};
    Stream_Msg_Proc(&m);
    Stream_Read_Proc(&m);
  }
  // A null message must be ignored rather than read.
  Stream_Read_Proc(nullptr);
  EXPECT_TRUE(calls().empty());
  UnInitMem();
}

// ---- Card and channel checks of every operation ----

struct CheckCase {
  // Number in the ordinal table; used to check that the cases cover the table and to skip single
  // operations.
  int ordinal;
  // What the operation answers for a card or channel it refuses. It differs between operations, so
  // a caller cannot test for -1 alone.
  int32_t invalid;
  // False where the call ignores its second argument; wrong channels are then not tried.
  bool has_channel;
  std::function<int32_t(uint16_t card, uint16_t channel)> call;
};

// One callable for each operation that checks a card or channel, with otherwise acceptable
// arguments, so that a refusal can be put down to the card or channel.
std::vector<CheckCase> check_cases() {
  // Static because the calls run after this function has returned and still write here. The cases
  // share these variables, so they must run one after another on a single thread.
  static uint8_t b8;
  static uint16_t b16, c16, d16, e16;
  static int32_t i32;
  static uint32_t u32, v32;
  static uint8_t mask[768];
  static const char* text;
  using C = CheckCase;
  // Two cases need more than a plain call. Ordinal 17 first sets the count to 5 and answers 999
  // unless the call zeroes it, so a refusal must clear the count as well. Ordinal 82 packs both
  // numbers into the message as card * 10 + channel: card 2, channel 1 is sent as 21.
  return {
      C{8, -1, true, [](uint16_t c, uint16_t h) { return Set_Video_Disp_Option(c, h, 1); }},
      C{9, -1, true, [](uint16_t c, uint16_t h) { return Set_Video_Disp_Rect(c, h, 0, 0, 9, 9); }},
      C{10, -1, true, [](uint16_t c, uint16_t h) { return Get_Video_Disp_Rect(c, h, &b16, &c16, &d16, &e16); }},
      C{11, -10, true, [](uint16_t c, uint16_t h) { return Start_Capture(c, h, 352, 288); }},
      C{12, -1, true, [](uint16_t c, uint16_t h) { return Stop_Capture(c, h); }},
      C{13, -2, true, [](uint16_t c, uint16_t h) { return Disp_Video(c, h, 0, 0, 352, 288); }},
      C{14, -3, true, [](uint16_t c, uint16_t h) { return UnDisp_Video(c, h); }},
      C{15, -1, true, [](uint16_t c, uint16_t h) { return Set_Record_Audio_Option(c, h, 1, 0); }},
      C{16, -6, true, [](uint16_t c, uint16_t h) { return Record_Video(c, h, "C:\\x.AVI", 0); }},
      C{17, -2, true, [](uint16_t c, uint16_t h) { i32 = 5; int32_t r = UnRecord_Video(c, h, &i32); return i32 == 0 ? r : 999; }},
      C{18, -2, true, [](uint16_t c, uint16_t h) { return Check_Video(c, h); }},
      C{19, -2, true, [](uint16_t c, uint16_t h) { return UnCheck_Video(c, h); }},
      C{20, -4, false, [](uint16_t c, uint16_t) { return Listen_Audio(c); }},
      C{21, -2, false, [](uint16_t c, uint16_t) { return UnListen_Audio(c); }},
      C{26, -1, false, [](uint16_t c, uint16_t) { return Enable_Audio_Space(c); }},
      C{27, -1, false, [](uint16_t c, uint16_t) { return Disable_Audio_Space(c); }},
      C{28, -1, true, [](uint16_t c, uint16_t h) { return Set_Text_Option(c, h, 1, 125, 2, 2); }},
      C{29, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Bright(c, -10); }},
      C{30, -1, false, [](uint16_t c, uint16_t) { return Get_Card_Bright(c, &b8); }},
      C{31, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Hue(c, 3); }},
      C{32, -1, false, [](uint16_t c, uint16_t) { return Get_Card_Hue(c, &b8); }},
      C{33, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Contrast(c, 3); }},
      C{34, -1, false, [](uint16_t c, uint16_t) { return Get_Card_Contrast(c, &b16); }},
      C{35, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Chroma_U(c, 3); }},
      C{36, -1, false, [](uint16_t c, uint16_t) { return Get_Card_Chroma_U(c, &b16); }},
      C{37, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Chroma_V(c, 3); }},
      C{38, -1, false, [](uint16_t c, uint16_t) { return Get_Card_Chroma_V(c, &b16); }},
      C{39, -1, false, [](uint16_t c, uint16_t) { return Get_Card_HDelay(c, &b8); }},
      C{40, -1, false, [](uint16_t c, uint16_t) { return Set_Card_HDelay(c, 1); }},
      C{41, -1, false, [](uint16_t c, uint16_t) { return Get_Card_VDelay(c, &b8); }},
      C{42, -1, false, [](uint16_t c, uint16_t) { return Set_Card_VDelay(c, 1); }},
      C{43, -1, true, [](uint16_t c, uint16_t h) { return Save_Video_To_Bmp(c, h, "C:\\x.bmp"); }},
      C{44, -1, true, [](uint16_t c, uint16_t h) { return Set_KeyFrame_Interval(c, h, 50); }},
      C{45, -1, true, [](uint16_t c, uint16_t h) { return Set_Compress(c, h, 9); }},
      C{46, -1, true, [](uint16_t c, uint16_t h) { return Set_DataRate(c, h, 800); }},
      C{47, -1, true, [](uint16_t c, uint16_t h) { return Get_KeyFrame_Interval(c, h, &b16); }},
      C{48, -1, true, [](uint16_t c, uint16_t h) { return Get_Compress(c, h, &b16); }},
      C{49, -1, true, [](uint16_t c, uint16_t h) { return Get_DataRate(c, h, &b16); }},
      C{50, -1, true, [](uint16_t c, uint16_t h) { return Set_Compression(c, h, 1); }},
      C{51, -1, true, [](uint16_t c, uint16_t h) { return Get_Compression(c, h, &i32); }},
      C{52, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Port_Mask(c, 1); }},
      C{53, -1, false, [](uint16_t c, uint16_t) { return Get_Card_Port_Mask(c, &u32); }},
      C{54, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Port_Data(c, 1); }},
      C{55, -1, false, [](uint16_t c, uint16_t) { return Get_Card_Port_Data(c, &u32); }},
      C{56, -1, false, [](uint16_t c, uint16_t) { return Check_Card_Option(c, 0, 0, 0); }},
      C{57, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Flag(c); }},
      C{58, -1, false, [](uint16_t c, uint16_t) { return Clear_Card_Flag(c); }},
      C{59, -1, true, [](uint16_t c, uint16_t h) { return Set_VideoCheck_Option(c, h, 3, 0, mask, 1, 1327); }},
      C{60, -1, true, [](uint16_t c, uint16_t h) { return Get_VideoCheck_Option(c, h, &b16, nullptr, mask, &u32, &v32); }},
      C{61, -1, true, [](uint16_t c, uint16_t h) { return Set_VideoMask_Option(c, h, mask, 0, 1, 1); }},
      C{62, -1, true, [](uint16_t c, uint16_t h) { return Get_VideoMask_Option(c, h, mask, &u32, &b8, &b8); }},
      C{63, -1, true, [](uint16_t c, uint16_t h) { return Set_Channel_Flag(c, h, 1); }},
      C{64, -1, true, [](uint16_t c, uint16_t h) { return Get_Channel_Flag(c, h, &b8); }},
      C{67, -1, true, [](uint16_t c, uint16_t h) { return Set_Frame_Rate(c, h, 12); }},
      C{68, -1, true, [](uint16_t c, uint16_t h) { return Get_Frame_Rate(c, h, &b16); }},
      C{69, -1, false, [](uint16_t c, uint16_t) { return Get_Card_Text(c, &text); }},
      C{70, -1, false, [](uint16_t c, uint16_t) { return Open_Audio_Preview(0, c); }},
      C{72, -1, false, [](uint16_t c, uint16_t) { return Set_Audio_Volume(c, 5); }},
      C{75, -1, true, [](uint16_t c, uint16_t h) { return Set_Alarm_Option(c, h, 1, 2, 3, 4, 0, 0); }},
      C{76, -2, true, [](uint16_t c, uint16_t h) { return Set_Alarm_Flag(c, h); }},
      C{77, -2, true, [](uint16_t c, uint16_t h) { return Clear_Alarm_Flag(c, h); }},
      C{80, -2, true, [](uint16_t c, uint16_t h) { return Start_Net_Video(c, h); }},
      C{81, -2, true, [](uint16_t c, uint16_t h) { return Stop_Net_Video(c, h); }},
      C{82, 0, true, [](uint16_t c, uint16_t h) { TMessage m{6579, 1, int32_t(int16_t(c)) * 10 + int32_t(int16_t(h)), 0}; return NetSend_Msg_Proc(&m); }},
      C{88, -1, true, [](uint16_t c, uint16_t h) { return Check_Channel(c, h, 0); }},
      C{96, -1, false, [](uint16_t c, uint16_t) { return Set_Card_Mode(c, 1); }},
      C{97, 0, true, [](uint16_t c, uint16_t h) { return Get_Channel_Value(c, h); }},
      C{98, -1, true, [](uint16_t c, uint16_t h) { return Get_VideoCheck_State(c, h); }},
      C{99, -1, true, [](uint16_t c, uint16_t h) { return Get_CheckVideo_Blue_State(c, h); }},
      C{100, -1, true, [](uint16_t c, uint16_t h) { return Set_Video_Parameter(c, h, 8, 0, 0, 5, 0, nullptr); }},
      C{101, -1, true, [](uint16_t c, uint16_t h) { return Get_Video_Parameter(c, h, 8, &b8, &b8, &b16, &i32, nullptr); }},
      C{102, -1, false, [](uint16_t c, uint16_t) { return Check_Card(c, 0); }},
      C{107, -1, true, [](uint16_t c, uint16_t h) { return Fast_Record_File_Change(c, h, "C:\\y.AVI"); }},
      C{204, -1, false, [](uint16_t c, uint16_t) { return Read_Card_Register(c, 0, 4, &b8, &b16, &u32); }},
      C{205, -1, false, [](uint16_t c, uint16_t) { return Write_Card_Register(c, 0, 4, 1, 2, 3); }},
      C{206, -1, false, [](uint16_t c, uint16_t) { return Start_Audio_Preview(c); }},
      C{209, -1, true, [](uint16_t c, uint16_t h) { return Set_PrepRecode_Time(c, h, 5); }},
      C{210, -1, true, [](uint16_t c, uint16_t h) { return Set_HighDefinition(c, h); }},
      C{211, -1, true, [](uint16_t c, uint16_t h) { return Zoom_ViewPSet(c, h, 0, 0, 704, 576); }},
      C{212, -1, true, [](uint16_t c, uint16_t h) { return Set_RecMode(c, h, 1); }},
      C{213, -1, false, [](uint16_t c, uint16_t) { return IIC_Read(c, 0x40, 1, &i32); }},
      C{214, -1, false, [](uint16_t c, uint16_t) { return IIC_Write(c, 0x40, 1, 0); }},
      C{215, -1, true, [](uint16_t c, uint16_t h) { return Set_RotateAngle(c, h, 90); }},
  };
}

TEST_F(FrameTest, EveryOperationRefusesCardsAndChannelsOutsideItsRecords) {
  start(8, 1);  // cards 1 and 2 in use
  ASSERT_EQ(InitMem(), kInitMemStarted);
  // Gives the test one card that passes the checks, for the wrong channels, and one that is in use
  // but absent, for the wrong cards.
  ASSERT_EQ(Start_Capture(1, 1, 352, 288), 0);  // card 1 present, card 2 not
  clear_calls();
  // Cards as 16-bit values: 0, in use but never opened, beyond the groups,
  // beyond the table, and -1, -2, -10 as the caller's 16 bits.
  const std::vector<uint16_t> bad_cards = {0, 2, 3, 36, 37, 256, 0xFFFF, 0xFFFE, 0xFFF6};
  // 0 and 5 lie on either side of the valid 1 to 4; the others are -1, -2 and -10 as 16 bits.
  const std::vector<uint16_t> bad_channels = {0, 5, 0xFFFF, 0xFFFE, 0xFFF6};
  auto cases = check_cases();
  // Together with the operations that take no card, or whose card comes in a
  // message or answers without a check, the cases cover the whole table.
  std::set<int> covered = {5,  6,  7,  22,  23,  24,  25,  71,  73,  74,  78,  79, 83,
                           92, 93, 94, 104, 105, 106, 200, 201, 202, 203, 207, 208};
  // The insert fails if an ordinal appears twice, either in two cases or in a case and the list
  // above.
  for (auto& c : cases) EXPECT_TRUE(covered.insert(c.ordinal).second) << c.ordinal;
  uint32_t count = 0;
  // Taken from the library itself, so an operation added to the table fails this test until it
  // gets a case or is listed among the exceptions.
  const CardlinkOrdinal* entries = ordinal_entries(&count);
  std::set<int> table;
  for (uint32_t i = 0; i < count; ++i) table.insert(entries[i].ordinal);
  EXPECT_EQ(covered, table);
  for (auto& c : cases) {
    SCOPED_TRACE("ordinal " + std::to_string(c.ordinal));
    // Channel 1 is valid, so the card alone causes the refusal; in the channel loop below, card 1
    // is present and the channel alone is at fault.
    for (uint16_t card : bad_cards) {
      if (c.ordinal == 11 && card == 2) continue;  // a card in use may be opened
      EXPECT_EQ(c.call(card, 1), c.invalid) << "card " << card;
    }
    if (c.has_channel) {
      for (uint16_t ch : bad_channels) EXPECT_EQ(c.call(1, ch), c.invalid) << "channel " << ch;
    }
  }
  // A refused call reaches no other library.
  EXPECT_TRUE(calls().empty());
  // Ordinal 11 is skipped for card 2 above because it would have opened the card and spoiled the
  // cases after it. This confirms that no other call started it.
  EXPECT_EQ(lib().cards[1].capture_started, 0);
  UnInitMem();
}

TEST_F(FrameTest, ValidCardsPassTheChecks) {
  start(4, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  ASSERT_EQ(Start_Capture(1, 1, 352, 288), 0);
  // The cases run in table order on one state, so Stop_Capture comes early and the operations
  // after it must still pass: stopping a channel does not make the card absent.
  for (auto& c : check_cases()) {
    SCOPED_TRACE("ordinal " + std::to_string(c.ordinal));
    // Channel 1 is the only one opened, yet all four must pass, because presence belongs to the
    // card and not to the channel.
    for (uint16_t ch = 1; ch <= 4; ++ch) {
      if (c.ordinal == 11) continue;
      const int32_t r = c.call(1, ch);
      // Operations that need a running recording or register window refuse
      // with -1 for other reasons; the rest pass.
      // Get_Channel_Value answers 0 either way, and so does a viewer notice
      // (the result of the stream start it runs).
      if (c.ordinal == 107 || c.ordinal == 204 || c.ordinal == 205 || c.ordinal == 97 ||
          c.ordinal == 82)
        continue;
      EXPECT_NE(r, c.invalid) << "channel " << ch;
      // 999 comes from the case for ordinal 17 and means the frame count was not set to 0.
      EXPECT_NE(r, 999);
    }
  }
  UnInitMem();
}

// ---- Several threads at once ----

TEST_F(FrameTest, OperationsFromSeveralThreadsWhileThePollingThreadRuns) {
  // Checks that mixed calls from three threads, beside the polling thread, neither crash nor hang,
  // and that the shutdown afterwards succeeds. Most answers are not looked at, since they depend
  // on how the threads interleave. It runs on real time, as no virtual clock is installed.
  start(8, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  std::atomic<bool> go{true};
  std::thread ticks([&] {
    while (go.load())
      for (uint8_t n = 1; n <= 5; ++n) Get_Tick_Flag(n);
  });
  std::thread settings([&] {
    for (int i = 0; i < 200; ++i) {
      // Runs through 0 to 199, so zero and very high rates are passed as well.
      Set_Frame_Rate(1, 1, static_cast<uint16_t>(i));
      Get_VideoCheck_State(1, 2);
      uint16_t r = 0;
      Get_Frame_Rate(1, 1, &r);
    }
  });
  for (int i = 0; i < 50; ++i) {
    // The two remainders move together, so four pairs take turns: (1,1), (2,2), (1,3) and (2,4).
    // Card 1, channel 1 is thus opened and closed while the other thread changes its frame rate.
    Start_Capture(1 + i % 2, 1 + i % 4, 352, 288);
    Stop_Capture(1 + i % 2, 1 + i % 4);
  }
  // This thread ends by itself after 200 rounds, while the tick reader runs until `go` is cleared.
  // Both must be joined before UnInitMem, so that no test thread calls into the library during the
  // shutdown.
  settings.join();
  go.store(false);
  ticks.join();
  EXPECT_EQ(UnInitMem(), 0);
}

}  // namespace
