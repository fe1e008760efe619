// Recording and its encoder settings over the recording stand-in: the encoder
// calls of Record_Video in their order, the quantizer triple, the bit rate,
// the key-frame call only on a change of frame rate, refusals, the cut and its
// frame count, the stream type and the note of a file change.
#include "cardlink/tests/card_fakes.h"

namespace {

using namespace cardlink;
using cardfake::Calls;
using cardfake::st;

class RecordingTest : public cardfake::CardTest {};

TEST_F(RecordingTest, RecordVideoSendsTheSettingsInOrderThenStarts) {
  // The recorder's order of setting calls before a recording.
  EXPECT_EQ(Set_PrepRecode_Time(1, 1, 5), 0);
  EXPECT_EQ(Set_Frame_Rate(1, 1, 25), 0);
  EXPECT_EQ(Set_RecMode(1, 1, 1), 0);
  EXPECT_EQ(Set_Compression(1, 1, 0x3234706D), 0);
  EXPECT_EQ(Set_DataRate(1, 1, 500), 0);
  EXPECT_EQ(Set_Compress(1, 1, 7), 0);
  EXPECT_EQ(Set_Record_Audio_Option(1, 1, 1, 0), 0);
  EXPECT_EQ(Record_Video(1, 1, "D:\\rec\\a.avi", 0), 0);
  EXPECT_EQ(calls(), (Calls{"SetPrepRecodeTime(1,5)", "SetRecMode(1,1)", "GetStreamType(1)",
                            "SetDefaultQuant(1,7,7,10)", "SetupQuanlityControl(1,2)",
                            "SetupBitrateControl(1,500000)", "AviStreamCaptureStart(1)"}));
  EXPECT_EQ(st().capture_file, "D:\\rec\\a.avi");
  EXPECT_EQ(block(1, 1).recording, 1);
  // Already recording: 0 and no call.
  clear();
  EXPECT_EQ(Record_Video(1, 1, "D:\\rec\\b.avi", 0), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(RecordingTest, QuantizerTripleCapsTheThirdValueAt31) {
  struct Case {
    uint16_t q;
    std::array<int32_t, 3> triple;
  };
  for (Case c : {Case{7, {7, 7, 10}}, Case{28, {28, 28, 31}}, Case{29, {29, 29, 31}},
                 Case{31, {31, 31, 31}}, Case{1, {1, 1, 4}}}) {
    SCOPED_TRACE(c.q);
    ASSERT_EQ(Set_Compress(1, 1, c.q), 0);
    clear();
    ASSERT_EQ(Record_Video(1, 1, "x.avi", 0), 0);
    EXPECT_EQ(calls_named("SetDefaultQuant"),
              (Calls{"SetDefaultQuant(1," + std::to_string(c.triple[0]) + "," +
                     std::to_string(c.triple[1]) + "," + std::to_string(c.triple[2]) + ")"}));
    const ChannelBlock& b = block(1, 1);
    EXPECT_EQ((std::array<int32_t, 3>{b.quantizer_triple[0], b.quantizer_triple[1],
                                      b.quantizer_triple[2]}),
              c.triple);
    int32_t frames = -1;
    ASSERT_EQ(UnRecord_Video(1, 1, &frames), 0);
  }
}

TEST_F(RecordingTest, KeyFrameCallOnlyAfterTheFrameRateChanges) {
  int32_t frames = 0;
  auto record_once = [&] {
    EXPECT_EQ(Record_Video(1, 1, "x.avi", 0), 0);
    EXPECT_EQ(UnRecord_Video(1, 1, &frames), 0);
  };
  record_once();  // defaults 25 and 25: no key-frame call
  EXPECT_TRUE(calls_named("SetIBPMode").empty());
  ASSERT_EQ(Set_KeyFrame_Interval(1, 1, 50), 0);  // alone: nothing reaches the board
  record_once();
  EXPECT_TRUE(calls_named("SetIBPMode").empty());
  ASSERT_EQ(Set_KeyFrame_Interval(1, 1, 25), 0);
  ASSERT_EQ(Set_Frame_Rate(1, 1, 12), 0);
  clear();
  record_once();
  record_once();
  EXPECT_EQ(calls_named("SetIBPMode"), (Calls{"SetIBPMode(1,25,2,2,12)"}));
  uint16_t rate = 0;
  EXPECT_EQ(Get_Frame_Rate(1, 1, &rate), 0);
  EXPECT_EQ(rate, 12);
  EXPECT_EQ(block(1, 1).frame_rate_sent, 12);
}

// A refusal gives the board library's own code, so that the recorder's log
// says why; a raise gives -1.
TEST_F(RecordingTest, ARefusedOrRaisingStartLeavesTheChannelNotRecording) {
  struct Case {
    const char* what;
    int32_t library_result;
    bool raises;
    int32_t result;
  };
  const Case cases[] = {
      {"the processor does not run", -19, false, -19},
      {"the file cannot be made", -1, false, -1},
      {"another refusal", -3, false, -3},
      {"the library raises", 0, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st().capture_start_result = c.library_result;
    st().capture_start_throws = c.raises;
    EXPECT_EQ(Record_Video(1, 1, "x.avi", 0), c.result);
    EXPECT_EQ(block(1, 1).recording, 0);
  }
  st().capture_start_result = 0;
  st().capture_start_throws = false;
  // A null name is an empty name, not a crash.
  EXPECT_EQ(Record_Video(1, 1, nullptr, 0), 0);
  EXPECT_EQ(st().capture_file, "");
  EXPECT_EQ(Record_Video(1, 5, "x.avi", 0), -6);
  EXPECT_EQ(Record_Video(2, 1, "x.avi", 0), -6);
}

TEST_F(RecordingTest, UnRecordGivesTheCutFrameCountAndZeroOtherwise) {
  int32_t frames = -1;
  EXPECT_EQ(UnRecord_Video(9, 1, &frames), -2);
  EXPECT_EQ(frames, 0);  // set before the check
  frames = -1;
  EXPECT_EQ(UnRecord_Video(1, 1, &frames), 0);  // not recording
  EXPECT_EQ(frames, 0);
  EXPECT_TRUE(calls().empty());
  st().cut_result = 503;
  ASSERT_EQ(Record_Video(1, 1, "x.avi", 0), 0);
  clear();
  EXPECT_EQ(UnRecord_Video(1, 1, &frames), 0);
  EXPECT_EQ(frames, 503);
  EXPECT_EQ(calls(), (Calls{"AviStreamCaptureCut(1)"}));
  EXPECT_EQ(block(1, 1).recording, 0);
}

TEST_F(RecordingTest, StreamTypeChangesOnlyWhenTheBoardsDiffers) {
  struct Case {
    uint8_t audio;
    uint16_t board_has;
    Calls calls;
  };
  const Case cases[] = {
      {1, 3, {"GetStreamType(1)"}},
      {1, 1, {"GetStreamType(1)", "SetStreamType(1,3)"}},
      {0, 3, {"GetStreamType(1)", "SetStreamType(1,1)"}},
      {0, 1, {"GetStreamType(1)"}},
  };
  for (const Case& c : cases) {
    st().stream_type[1] = c.board_has;
    clear();
    EXPECT_EQ(Set_Record_Audio_Option(1, 1, c.audio, 77), 0);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(block(1, 1).stream_type_setting, c.audio != 0 ? 3 : 1);
    EXPECT_EQ(block(1, 1).audio_option_value, 77);
  }
  // Twice with audio: at most one change.
  st().stream_type[1] = 1;
  clear();
  Set_Record_Audio_Option(1, 1, 1, 0);
  Set_Record_Audio_Option(1, 1, 1, 0);
  EXPECT_EQ(calls_named("SetStreamType").size(), 1u);
}

TEST_F(RecordingTest, SettingsAndFileChangeNotes) {
  EXPECT_EQ(Set_HighDefinition(1, 1), 0);
  EXPECT_EQ(calls(), (Calls{"HightdefinitionSet(1)"}));
  EXPECT_EQ(Fast_Record_File_Change(1, 1, "D:\\next.avi"), -1);  // not recording
  ASSERT_EQ(Record_Video(1, 1, "x.avi", 0), 0);
  clear();
  EXPECT_EQ(Fast_Record_File_Change(1, 1, "D:\\next.avi"), 0);
  EXPECT_TRUE(calls().empty());  // only noted
  EXPECT_EQ(block(1, 1).file_change_pending, 1);
  EXPECT_EQ(block(1, 1).file_change_name, "D:\\next.avi");
  uint16_t kbits = 0;
  ASSERT_EQ(Set_DataRate(1, 1, 0xFFFF), 0);
  EXPECT_EQ(Get_DataRate(1, 1, &kbits), 0);
  EXPECT_EQ(kbits, 0xFFFF);
  int32_t frames = 0;
  ASSERT_EQ(UnRecord_Video(1, 1, &frames), 0);
  clear();
  ASSERT_EQ(Record_Video(1, 1, "x.avi", 0), 0);
  EXPECT_EQ(calls_named("SetupBitrateControl"), (Calls{"SetupBitrateControl(1,65535000)"}));
}

}  // namespace
