// The network stream hand-off, linked directly over the recording stand-in
// (fake_imports.cpp): the numbering of the stream callback and of the data
// notices, the viewer notices turning streams on and off with the order of
// their calls, the descriptions reaching the cameras that show a card, and a
// failed server creation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cardlink/library.h"
#include "cardlink/tests/fake_binding.h"
#include "cardlink/net_handoff.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace cardlink;
using Calls = std::vector<std::string>;

// What the wrapped reads and the server creation answer (set by each test).
struct Answers {
  // Field order matters, because the tests fill this record by position: Answers{0, 16, 412, 1,
  // 152064, 0} is stream result, type and length, then picture result and length, then the
  // creation result. The last field, left out there, keeps its default of 0.
  int32_t stream_result = -1;
  uint32_t stream_type = 0;
  uint32_t stream_length = 0;
  int32_t picture_result = 0;
  uint32_t picture_length = 0;
  int create_result = 0;
  int32_t net_start_result = 0;
};
Answers g_answers;
// The fake's own entries, saved before the suite replaces four of them. The wrappers below call
// these to get their call logged, then give the answer the test has set.
EncboardImports g_fake_enc;
VidhostImports g_fake_vid;

// `length` goes both ways: on entry it holds the room the caller offers, on return the length the
// test chose. The call is logged first, so even a refused read shows in the log.
int32_t read_stream(int32_t h, void* buf, uint32_t* length, uint32_t* type) {
  g_fake_enc.ReadStreamData(h, buf, length, type);  // logs the call
  if (*length != kStreamBufferBytes) return -99;     // the caller must offer the whole buffer
  *length = g_answers.stream_length;
  *type = g_answers.stream_type;
  if (g_answers.stream_type == 16) {
    // A PAL grid record with motion in one macroblock (row 4, column 6).
    auto* p = static_cast<uint8_t*>(buf);
    std::memset(p, 0, 16 + 396);
    // The head is four 32-bit words, 16 bytes; 18 rows of 22 columns make the 396 grid bytes, so a
    // whole record is 412 bytes long.
    const int32_t head[4] = {0, 22, 18, 396};
    std::memcpy(p, head, sizeof head);
    // Row and column count from 1, so row 4, column 6 lies at 16 + 3 * 22 + 5 = byte 87.
    p[16 + 3 * 22 + 5] = 1;
  }
  return g_answers.stream_result;
}
int32_t read_picture(int32_t h, void* buf, uint32_t* length) {
  g_fake_enc.ReadBitStreamData(h, buf, length);
  if (*length != kStreamBufferBytes) return -99;
  *length = g_answers.picture_length;
  if (g_answers.picture_length > 0 && g_answers.picture_length <= kStreamBufferBytes)
    std::memset(buf, 0x5A, g_answers.picture_length);
  return g_answers.picture_result;
}
// Only the answer is replaced; a refused start is logged like any other, which is how a test sees
// that it was tried.
int32_t start_net(int32_t h) {
  g_fake_enc.StartNetVideoCapture(h);
  return g_answers.net_start_result;
}
int create_server(const VideoOptionRecord* r) {
  g_fake_vid.Create_Video_Servoice(r);
  return g_answers.create_result;
}

using cardtest::split_lines;

// The binding is made once for the suite, while each test gets a fresh library and default
// answers. Tests compare the fake's log with the exact list of expected calls, so whatever a test
// does in preparation must be cleared from the log first.
class NetHandoffTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_.bind();
    // A fatal assertion inside bind() returns only from bind() itself, so the failure has to be
    // asked for here before its imports are used.
    if (HasFatalFailure()) return;
    // The copies must be taken before the entries are replaced. Taken afterwards,
    // g_fake_enc.ReadStreamData would be read_stream itself, which would then call itself without
    // end.
    g_fake_enc = fake_.imports.enc;
    g_fake_vid = fake_.imports.vid;
    fake_.imports.enc.ReadStreamData = &read_stream;
    fake_.imports.enc.ReadBitStreamData = &read_picture;
    fake_.imports.enc.StartNetVideoCapture = &start_net;
    fake_.imports.vid.Create_Video_Servoice = &create_server;
  }
  static void TearDownTestSuite() {
    stop_polling();
    fake_.release();
  }

  void SetUp() override {
    // The answers are global and would otherwise carry over from the test before.
    g_answers = Answers{};
    start(8);
  }
  void TearDown() override { stop_polling(); }

  // Fresh library over `processors` processors, every channel opened, the
  // host window given; the log then starts empty.
  void start(int processors) {
    install_imports_for_tests(fake_.imports);
    // The processor count has to be set before InitMem, which forms the card groups from it: 8
    // processors give two cards of four channels, 12 give three, and 0 give none.
    fake_.reset(processors, 1);
    // A failed ASSERT leaves only this function. Called from SetUp, it also keeps the test body
    // from running; called from within a test, the body goes on.
    ASSERT_EQ(InitMem(), kInitMemStarted);
    for (uint16_t card = 1; card <= Get_Card_Count(); ++card)
      for (uint16_t ch = 1; ch <= 4; ++ch) ASSERT_EQ(Start_Capture(card, ch, 352, 288), 0);
    Set_Form_Hwnd(77);
    // Opening the channels and giving the window have logged calls of their own; this second reset
    // drops them.
    fake_.reset(processors, 1);
  }
  Calls calls() { return split_lines(fake_.log()); }
  // Sets the fake to 8 processors as well as emptying the log, so it does not fit a test that
  // started with another count.
  void clear_calls() { fake_.reset(8, 1); }

  static TMessage message(uint32_t msg, int32_t w, int32_t l) { return TMessage{msg, w, l, 0}; }

  static inline cardtest::FakeBinding fake_;
  vqltest::TempRoot root_;
};

// ---- Numbering of the stream callback and the data notices ----

TEST_F(NetHandoffTest, TheCallbackNamesTheCardAndChannelOfTheProcessorNumber) {
  struct Case {
    uint32_t n;
    const char* call;  // nullptr: nothing reaches the server
  };
  // Numbers count from 1, four to a card: 6 is card (6 - 1) / 4 + 1 = 2, channel (6 - 1) % 4 + 1 =
  // 2. 0x10004 is taken as 4, its low 16 bits. With two cards, 0 and 9 belong to no channel.
  for (Case c : {Case{1, "Fill_Compress_Data(1,1,500,1)"}, Case{6, "Fill_Compress_Data(2,2,500,1)"},
                 Case{8, "Fill_Compress_Data(2,4,500,1)"}, Case{0x10004, "Fill_Compress_Data(1,4,500,1)"},
                 Case{9, nullptr}, Case{0, nullptr}}) {
    SCOPED_TRACE(c.n);
    clear_calls();
    uint8_t block[500] = {};
    stream_read_callback(c.n, sizeof block, block, 0, 1);
    EXPECT_EQ(calls(), c.call != nullptr ? Calls{c.call} : Calls{});
  }
}

TEST_F(NetHandoffTest, ADataNoticeReadsGridAndPictureAndHandsThePictureOver) {
  struct Case {
    const char* name;
    int32_t wparam;
    Answers a;
    Calls expected;
  };
  // 152064 bytes is one 352 x 288 picture at 12 bits a pixel: 352 * 288 * 3 / 2.
  const Answers picture{0, 0, 0, 1, 152064, 0};
  const Answers grid_then_picture{0, 16, 412, 1, 152064, 0};
  const Answers no_picture{0, 0, 0, 0, 0, 0};
  // The grid answer comes with an error code, so the case shows that the code decides: the picture
  // is not even asked for.
  const Answers read_fails{-19, 16, 412, 1, 152064, 0};
  const Answers too_long{0, 0, 0, 1, 200000, 0};
  const std::vector<Case> cases = {
      {"wParam 5 is card 2 channel 2", 5, picture,
       {"ReadStreamData(6)", "ReadBitStreamData(6)", "Fill_Bit_Data(2,2,152064)"}},
      {"a grid, then the picture", 0, grid_then_picture,
       {"ReadStreamData(1)", "ReadBitStreamData(1)", "Fill_Bit_Data(1,1,152064)"}},
      {"no picture waiting", 3, no_picture,
       {"ReadStreamData(4)", "ReadBitStreamData(4)", "Fill_Bit_Data(1,4,0)"}},
      {"a failed read stops", 7, read_fails, {"ReadStreamData(8)"}},
      {"a length beyond the buffer hands nothing", 1, too_long,
       {"ReadStreamData(2)", "ReadBitStreamData(2)", "Fill_Bit_Data(1,2,0)"}},
      {"high bits of wParam are ignored", 0x30004, picture,
       {"ReadStreamData(5)", "ReadBitStreamData(5)", "Fill_Bit_Data(2,1,152064)"}},
      {"a processor outside the groups", 8, picture, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_answers = c.a;
    clear_calls();
    // wParam counts processors from 0, while the board calls count from 1: wParam 5 reads
    // processor 6, which is card 2, channel 2.
    TMessage m = message(kCardStreamMessage, c.wparam, c.wparam + 1);
    Stream_Msg_Proc(&m);
    EXPECT_EQ(calls(), c.expected);
  }
  // The grid of the second case reached the motion test of card 1 channel 1.
  EXPECT_EQ(lib().cards[0].channels[0].motion_seen, 1);
  EXPECT_EQ(lib().cards[0].channels[1].motion_seen, 0);
  // The picture went through the channel's own buffer.
  g_answers = picture;
  TMessage m = message(kCardStreamMessage, 5, 6);
  Stream_Read_Proc(&m);
  const ChannelBlock& b = lib().cards[1].channels[1];
  ASSERT_TRUE(b.ChannelStreamBuffer);
  // The last byte of the picture, which shows that the whole length arrived in this buffer.
  EXPECT_EQ(b.ChannelStreamBuffer[152063], 0x5A);
  EXPECT_EQ(b.read_result, 1);
  EXPECT_EQ(b.read_length, 152064);
}

// ---- Viewer notices ----

TEST_F(NetHandoffTest, ViewerNoticesStartAndStopTheChannelsStream) {
  Set_Video_Server_Option(7, 2, 3, "Gate");
  struct Step {
    const char* name;
    int32_t wparam, lparam;
    int32_t result;
    Calls expected;
  };
  // The steps build on each other, so their order matters. lParam is card * 10 + channel: 23 is
  // card 2, channel 3, processor 7. In the expected calls, the 7 of StartNetVideoCapture is that
  // processor, but the 7 of Set_Video_Option is the net channel set above.
  const std::vector<Step> steps = {
      {"first viewer of card 2 channel 3", 1, 23, 0,
       {"StartNetVideoCapture(7)", "Set_Msg_Hanel(77)", "GetVideoPara(5)",
        "Set_Video_Option(7,6,352,288)"}},
      {"a further viewer does nothing", 1, 23, 0, {}},
      {"wParam 3 does nothing and answers for card 3, which is absent", 3, 23, -1, {}},
      {"channel 5 is refused", 1, 25, 0, {}},
      {"channel 0 is refused", 0, 20, 0, {}},
      {"card 3 does not exist", 1, 31, 0, {}},
      {"a negative lParam is refused", 1, -23, 0, {}},
      {"the last viewer leaves", 0, 23, 0, {"StopNetVideoCapture(7)"}},
      {"a second leave does nothing", 0, 23, 0, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clear_calls();
    TMessage m = message(6579, s.wparam, s.lparam);
    EXPECT_EQ(NetSend_Msg_Proc(&m), s.result);
    EXPECT_EQ(calls(), s.expected);
  }
  EXPECT_EQ(NetSend_Msg_Proc(nullptr), 0);

  // With a third card, wParam 3 answers 0 and still does nothing.
  start(12);
  TMessage m = message(6579, 3, 23);
  EXPECT_EQ(NetSend_Msg_Proc(&m), 0);
  EXPECT_EQ(calls(), Calls{});
}

// A stream the board cannot start now (the channel closed, or its processor
// restarting) is answered with the board's code and the channel is not taken
// as streaming: the next viewer notice starts it.
TEST_F(NetHandoffTest, AStreamTheBoardCannotStartNowIsAnsweredAndStartedAtTheNextNotice) {
  Set_Video_Server_Option(7, 2, 3, "Gate");
  // Setting the option has itself logged a Set_NetServer_Option call.
  clear_calls();
  g_answers.net_start_result = -19;
  TMessage m = message(6579, 1, 23);
  EXPECT_EQ(NetSend_Msg_Proc(&m), -19);
  EXPECT_EQ(calls(), Calls{"StartNetVideoCapture(7)"}) << "nothing else is set for a stream that did not start";
  clear_calls();
  g_answers.net_start_result = 0;
  EXPECT_EQ(NetSend_Msg_Proc(&m), 0);
  EXPECT_EQ(calls(), (Calls{"StartNetVideoCapture(7)", "Set_Msg_Hanel(77)", "GetVideoPara(5)",
                            "Set_Video_Option(7,6,352,288)"}));
  clear_calls();
  EXPECT_EQ(NetSend_Msg_Proc(&m), 0);
  EXPECT_EQ(calls(), Calls{}) << "a started stream is not started again";
}

TEST_F(NetHandoffTest, TheCardStaysNetworkActiveWhileOneOfItsChannelsStreams) {
  const CardGroup& c = lib().cards[0];
  EXPECT_EQ(Start_Net_Video(1, 1), 0);
  EXPECT_EQ(Start_Net_Video(1, 2), 0);
  EXPECT_EQ(c.network_active, 1);
  EXPECT_EQ(c.listen, 1);
  EXPECT_EQ(Stop_Net_Video(1, 1), 0);
  EXPECT_EQ(c.network_active, 1);
  EXPECT_EQ(c.channels[0].network_stream_on, 0);
  EXPECT_EQ(c.channels[1].network_stream_on, 1);
  EXPECT_EQ(Stop_Net_Video(1, 2), 0);
  EXPECT_EQ(c.network_active, 0);
  EXPECT_EQ(c.listen, 1);  // stays set
  EXPECT_EQ(lib().cards[1].network_active, 0);

  // One value below and one above each range, with two cards present. Called directly, these
  // functions answer -2, whereas a viewer notice for a channel such as 25 answers 0.
  for (auto [card, ch] : {std::pair<uint16_t, uint16_t>{0, 1}, {3, 1}, {1, 0}, {1, 5}}) {
    EXPECT_EQ(Start_Net_Video(card, ch), -2);
    EXPECT_EQ(Stop_Net_Video(card, ch), -2);
  }
}

// ---- Descriptions reach the cameras that show the card ----

TEST_F(NetHandoffTest, ARefreshUpdatesTheCamerasOfTheCardNotTheCardNumber) {
  struct Option {
    uint16_t net, card, channel;
    int32_t result;
  };
  // These settings stay in force after the loop: net channels 5, 6 and 17 then show card 2, and 11
  // shows card 1.
  for (Option o : {Option{0, 1, 1, -1}, Option{145, 1, 1, -1}, Option{5, 2, 1, 0},
                   Option{6, 2, 2, 0}, Option{11, 1, 2, 0}, Option{17, 2, 4, 0}}) {
    SCOPED_TRACE(o.net);
    clear_calls();
    EXPECT_EQ(Set_Video_Server_Option(o.net, o.card, o.channel, "x"), o.result);
    // Net channel 17 reaches the server (which ignores it); 0 and 145 do not.
    EXPECT_EQ(calls(), o.result == 0 ? Calls{"Set_NetServer_Option(" + std::to_string(o.net) + "," +
                                             std::to_string(o.card) + "," +
                                             std::to_string(o.channel) + ")"}
                                     : Calls{});
  }
  clear_calls();
  // Only channel 4 starts, yet each net channel showing any channel of card 2 is refreshed. Number
  // 11 stays out because it shows card 1.
  EXPECT_EQ(Start_Net_Video(2, 4), 0);
  EXPECT_EQ(calls(), (Calls{"StartNetVideoCapture(8)", "Set_Msg_Hanel(77)", "GetVideoPara(5)",
                            "Set_Video_Option(5,6,352,288)", "Set_Video_Option(6,6,352,288)",
                            "Set_Video_Option(17,6,352,288)"}));
  // A camera later moved to another card leaves card 2's refresh.
  Set_Video_Server_Option(5, 1, 3, "moved");
  // The stream must be stopped first, since starting one that already runs makes no calls and
  // there would be no refresh to look at.
  Stop_Net_Video(2, 4);
  clear_calls();
  EXPECT_EQ(Start_Net_Video(2, 4), 0);
  EXPECT_EQ(calls(), (Calls{"StartNetVideoCapture(8)", "Set_Msg_Hanel(77)", "GetVideoPara(5)",
                            "Set_Video_Option(6,6,352,288)", "Set_Video_Option(17,6,352,288)"}));
}

// ---- The host window and the server's creation ----

TEST_F(NetHandoffTest, TheHostWindowRegistersForDataNoticesOnlyWhenAGroupWasFormed) {
  clear_calls();
  Set_Form_Hwnd(1234);
  EXPECT_EQ(calls(), (Calls{"Set_Msg_Hanel(1234)", "RegisterMessageNotifyHandle(1234,5024)"}));
  UnInitMem();
  install_imports_for_tests(fake_.imports);
  fake_.reset(0, 1);
  ASSERT_EQ(InitMem(), kInitMemStarted);
  clear_calls();
  Set_Form_Hwnd(1234);
  EXPECT_EQ(calls(), Calls{"Set_Msg_Hanel(1234)"});
}

TEST_F(NetHandoffTest, AFailedServerCreationIsNotedAndTheServerIsStillClosedOnce) {
  for (int result : {0, -1}) {
    SCOPED_TRACE(result);
    start(8);
    // A note left by an earlier run would make the successful round fail, as that round expects no
    // file.
    plat::delete_file(kNetServerLog);
    g_answers.create_result = result;
    Video_Server();
    // Set even when the creation answered -1, and UnInitMem still makes the closing call below.
    EXPECT_EQ(lib().server_created, 1);
    const auto text = plat::read_file(kNetServerLog, 64u << 20);
    if (result == 0) {
      EXPECT_FALSE(text.has_value());
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_NE(text->find("Video server not created (result -1)"), std::string::npos) << *text;
    }
    clear_calls();
    EXPECT_EQ(UnInitMem(), 0);
    // UnInitMem may log other calls too; only the closes are gathered, and comparing the whole
    // list proves there was exactly one.
    Calls closes;
    for (auto& c : calls())
      if (c.rfind("Close_Video_Servoice", 0) == 0) closes.push_back(c);
    EXPECT_EQ(closes, Calls{"Close_Video_Servoice()"});
  }
}

// ---- Threads: the callback runs beside the main thread's notices ----

TEST_F(NetHandoffTest, TheCallbackRunsBesideViewerAndDataNotices) {
  g_answers = Answers{0, 0, 0, 1, 152064, 0};
  std::thread service([] {
    uint8_t block[64] = {};
    // 1 + i % 8 stays within 1 to 8, the processors present, so each of the 2000 calls must reach
    // the server whatever the main thread is doing.
    for (int i = 0; i < 2000; ++i) stream_read_callback(1 + i % 8, sizeof block, block, 0, 1);
  });
  for (int i = 0; i < 200; ++i) {
    TMessage v = message(6579, i % 2, 11 + (i % 4));
    NetSend_Msg_Proc(&v);
    TMessage d = message(kCardStreamMessage, i % 8, i % 8 + 1);
    Stream_Msg_Proc(&d);
  }
  // The log is read only after the join, when the last callback has been logged.
  service.join();
  size_t fills = 0;
  for (auto& c : calls()) fills += c.rfind("Fill_Compress_Data(", 0) == 0;
  EXPECT_EQ(fills, 2000u);
}

}  // namespace
