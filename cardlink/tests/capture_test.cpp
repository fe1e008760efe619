// Opening, preview, picture values of a card, snapshot, zoom, rotation, the
// two-wire bus and the audio preview, over the recording stand-in: the calls
// each operation makes, with their arguments and in their order.
#include "cardlink/tests/card_fakes.h"

namespace {

using namespace cardlink;
using cardfake::Calls;
using cardfake::st;

class CaptureTest : public cardfake::CardTest {};

TEST_F(CaptureTest, StartCaptureOnAStoppedProcessorGivesMinusTenAndStillRefreshes) {
  open({1}, 2);  // processors 0 and 1 run; channels 3 and 4 have none
  EXPECT_EQ(Start_Capture(1, 3, 352, 288), kNoChannelHandle);
  EXPECT_EQ(block(1, 3).ChannelHandle, 0);
  EXPECT_EQ(block(1, 3).started, 0);
  // The server's descriptions are refreshed (picture standard read) all the same.
  EXPECT_EQ(calls(), (Calls{"ChannelOpen(2)", "GetVideoPara(1)"}));
}

TEST_F(CaptureTest, DispVideoHandsTheFrameAfterStoppingThePreview) {
  struct Case {
    uint16_t x, y, w, h;
    const char* start;
  };
  for (Case c : {Case{0, 0, 352, 288, "StartVideoPreview(1,0,0,0,352,288,0,128,25)"},
                 Case{176, 144, 176, 144, "StartVideoPreview(1,0,176,144,352,288,0,128,25)"}}) {
    clear();
    EXPECT_EQ(Disp_Video(1, 1, c.x, c.y, c.w, c.h), 0);
    EXPECT_EQ(calls(), (Calls{"StopVideoPreview(1)", c.start}));
    uint16_t x, y, w, h;
    EXPECT_EQ(Get_Video_Disp_Rect(1, 1, &x, &y, &w, &h), 0);
    EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{c.x, c.y, c.w, c.h}));
    EXPECT_EQ(block(1, 1).preview_on, 1);
  }
  clear();
  EXPECT_EQ(UnDisp_Video(1, 1), 0);
  EXPECT_EQ(UnDisp_Video(1, 1), 0);  // stops again whether on or not
  EXPECT_EQ(calls(), (Calls{"StopVideoPreview(1)", "StopVideoPreview(1)"}));
  EXPECT_EQ(block(1, 1).preview_on, 0);
}

TEST_F(CaptureTest, DisplayOptionAndRectangleRedisplayOnlyARunningPreview) {
  // No preview: only stored.
  EXPECT_EQ(Set_Video_Disp_Option(1, 1, 0x1234), 0);
  EXPECT_EQ(Set_Video_Disp_Rect(1, 1, 10, 20, 100, 80), 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(block(1, 1).preview_window, 0x1234u);
  // Running preview: off and on again with the stored (new) rectangle.
  ASSERT_EQ(Disp_Video(1, 1, 0, 0, 352, 288), 0);
  clear();
  EXPECT_EQ(Set_Video_Disp_Rect(1, 1, 10, 20, 100, 80), 0);
  EXPECT_EQ(Set_Video_Disp_Option(1, 1, 0x99), 0);
  EXPECT_EQ(calls(), (Calls{"StopVideoPreview(1)", "StartVideoPreview(1,0,10,20,110,100,0,128,25)",
                            "StopVideoPreview(1)", "StartVideoPreview(1,0,10,20,110,100,0,128,25)"}));
}

TEST_F(CaptureTest, PictureValuesAreReadModifiedAndSentAsAWhole) {
  st().picture[1] = {0, 5, 70, 80, 3};
  struct Case {
    int32_t (*set)();
    const char* sent;
  };
  const Case cases[] = {
      {[] { return Set_Card_Bright(1, -10); }, "SetVideoPara(1,-10,70,80,3)"},
      {[] { return Set_Card_Hue(1, -128); }, "SetVideoPara(1,-10,70,80,-128)"},
      {[] { return Set_Card_Contrast(1, 300); }, "SetVideoPara(1,-10,300,80,-128)"},
      {[] { return Set_Card_Chroma_U(1, 90); }, "SetVideoPara(1,-10,300,90,-128)"},
      {[] { return Set_Card_Chroma_V(1, 91); }, "SetVideoPara(1,-10,300,91,-128)"},
  };
  for (const Case& c : cases) {
    clear();
    EXPECT_EQ(c.set(), 0);
    EXPECT_EQ(calls(), (Calls{"GetVideoPara(1)", c.sent}));
  }
  uint8_t bright = 0, hue = 0;
  uint16_t contrast = 0, u = 0, v = 0;
  EXPECT_EQ(Get_Card_Bright(1, &bright), 0);
  EXPECT_EQ(bright, 246);  // -10's low byte
  EXPECT_EQ(Get_Card_Hue(1, &hue), 0);
  EXPECT_EQ(hue, 128);
  EXPECT_EQ(Get_Card_Contrast(1, &contrast), 0);
  EXPECT_EQ(contrast, 300);
  EXPECT_EQ(Get_Card_Chroma_U(1, &u), 0);
  EXPECT_EQ(Get_Card_Chroma_V(1, &v), 0);
  EXPECT_EQ(u, 91);
  EXPECT_EQ(v, 91);
}

TEST_F(CaptureTest, PictureValuesReachEveryStartedChannelOfTheCard) {
  open({1, 2, 4});
  st().picture[1] = {0, 0, 64, 64, 0};
  EXPECT_EQ(Set_Card_Bright(1, 20), 0);
  EXPECT_EQ(calls(), (Calls{"GetVideoPara(1)", "SetVideoPara(1,20,64,64,0)",
                            "SetVideoPara(2,20,64,64,0)", "SetVideoPara(4,20,64,64,0)"}));
  // Channel 2's processor now shows the card's values.
  EXPECT_EQ(st().picture[2].brightness, 20);
  EXPECT_EQ(st().picture[3].brightness, 0);  // never started
}

TEST_F(CaptureTest, ChannelOperationsPassTheirArgumentsAndOnlySomeResults) {
  EXPECT_EQ(Save_Video_To_Bmp(1, 1, "C:\\snap.bmp"), 0);  // the board's -1 is ignored
  EXPECT_EQ(Zoom_ViewPSet(1, 1, 1, 2, 3, 4), 0);
  EXPECT_EQ(Set_RotateAngle(1, 1, 90), 0);
  EXPECT_EQ(Set_RotateAngle(1, 1, 45), -1);  // passed on
  int32_t value = 7;
  EXPECT_EQ(IIC_Read(1, 0x40, 3, &value), 0);
  EXPECT_EQ(st().iic_value_seen, 7);  // a copy of the caller's value went in
  EXPECT_EQ(value, 0x5A);             // and came back
  EXPECT_EQ(IIC_Write(1, 0x40, 3, 9), -1);
  EXPECT_EQ(calls(), (Calls{"SnapBitMap(1)", "ZoomViewPset(1,1,2,3,4)", "SetRotateAngle(1,90)",
                            "SetRotateAngle(1,45)", "iicRead(1,64,3)", "iicWrite(1,64,3,9)"}));
}

TEST_F(CaptureTest, AudioPreviewOpensOnceAndCloseReleasesTheTalkBackWhenOff) {
  // Off: Stop calls nothing, Close releases the server's talk-back slot.
  EXPECT_EQ(Stop_Audio_Preview(0), 0);
  EXPECT_EQ(Close_Audio_Preview(), 0);
  EXPECT_EQ(calls(), (Calls{"Stop_Listen()"}));
  clear();
  EXPECT_EQ(Open_Audio_Preview(0, 1), 0);
  EXPECT_EQ(Open_Audio_Preview(0, 1), 0);  // already on: nothing
  EXPECT_EQ(Start_Audio_Preview(1), 0);
  EXPECT_EQ(Close_Audio_Preview(), 0);
  EXPECT_EQ(Start_Audio_Preview(1), 0);
  EXPECT_EQ(Stop_Audio_Preview(0), 0);
  EXPECT_EQ(calls(), (Calls{"SetAudioPreview(1,1)", "SetAudioPreview(1,0)", "SetAudioPreview(1,1)",
                            "SetAudioPreview(1,0)"}));
  EXPECT_EQ(Open_Audio_Preview(0, 2), -1);
  EXPECT_EQ(Listen_Audio(1), 0);
  EXPECT_EQ(lib().cards[0].listen, 1);
  EXPECT_EQ(UnListen_Audio(1), 0);
  EXPECT_EQ(lib().cards[0].listen, 0);
}

}  // namespace
