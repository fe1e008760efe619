// On-screen text and video parameters over the recording stand-in: text
// positions clamped and sent only on a change, showing and hiding, line 2
// rebuilt by types 7 to 13 with its captions, values stored and read back,
// overlay release and restore, smoothing.
#include "cardlink/tests/card_fakes.h"

namespace {

using namespace cardlink;
using cardfake::Calls;
using cardfake::st;

class OsdParamsTest : public cardfake::CardTest {};

TEST_F(OsdParamsTest, TextPositionsClampAndAreSentOnlyOnChange) {
  struct Case {
    uint8_t enable;
    uint16_t x, y;
    Calls calls;
    uint16_t stored_x, stored_y;
  };
  const Case cases[] = {
      // Never shown, hidden at (0, 0): nothing to send.
      {0, 0, 0, {}, 0, 0},
      {1, 177, 275, {"SetOsdDisplayMode(1,125,0,0,177,274,0,0)", "SetOsd(1,1)"}, 177, 274},
      {1, 177, 275, {}, 177, 274},
      {1, 500, 2, {"SetOsdDisplayMode(1,125,0,0,218,2,0,0)"}, 218, 2},
      {1, 2, 275, {"SetOsdDisplayMode(1,125,0,0,2,274,0,0)"}, 2, 274},
      {0, 2, 275, {"SetOsd(1,0)"}, 2, 274},
      {0, 0, 0, {"SetOsdDisplayMode(1,125,0,0,0,0,0,0)"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.enable) + " at " + std::to_string(c.x) + "," +
                 std::to_string(c.y));
    clear();
    EXPECT_EQ(Set_Text_Option(1, 1, c.enable, 125, c.x, c.y), 0);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(block(1, 1).text_x, c.stored_x);
    EXPECT_EQ(block(1, 1).text_y, c.stored_y);
  }
  // Line 1 carries the date and time codes.
  EXPECT_EQ(st().line1.codes[0], 0x9004);
  EXPECT_EQ(st().line1.codes[4], 0x9001);
  EXPECT_EQ(st().line1.codes[10], 0x900A);
  EXPECT_EQ(st().line1.codes[11], 0);
}

TEST_F(OsdParamsTest, LineTwoIsRebuiltByTypesSevenToThirteen) {
  ASSERT_EQ(Set_Text_Option(1, 1, 1, 125, 2, 2), 0);
  // Line 2 off: sent at (0, 0) without codes.
  clear();
  EXPECT_EQ(Set_Video_Parameter(1, 1, 8, 0, 0, 100, 0, nullptr), 0);
  EXPECT_EQ(calls(), (Calls{"SetOsdDisplayMode(1,125,0,0,2,2,0,0)"}));
  EXPECT_EQ(st().line2.codes[0], 0);
  // On with caption kind 1 at (100, 200), then kind 2, then kind 3 (none).
  EXPECT_EQ(Set_Video_Parameter(1, 1, 9, 0, 0, 200, 0, nullptr), 0);
  EXPECT_EQ(Set_Video_Parameter(1, 1, 7, 1, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(st().line2.x, 100);
  EXPECT_EQ(st().line2.y, 200);
  EXPECT_EQ(st().line2.codes[0], 0xCAD3);
  EXPECT_EQ(st().line2.codes[5], 0xCDB3);
  EXPECT_EQ(st().line2.codes[6], 0);
  EXPECT_EQ(Set_Video_Parameter(1, 1, 7, 1, 2, 0, 0, nullptr), 0);
  EXPECT_EQ(st().line2.codes[0], 0xCAFD);
  EXPECT_EQ(Set_Video_Parameter(1, 1, 7, 1, 3, 0, 0, nullptr), 0);
  EXPECT_EQ(st().line2.x, 100);
  EXPECT_EQ(st().line2.codes[0], 0);
  // Every one of 7 to 13 sends; the codes of each character keep the lead
  // byte high.
  clear();
  for (uint16_t t = 7; t <= 13; ++t) Set_Video_Parameter(1, 1, t, 1, 1, 100, 65535, nullptr);
  EXPECT_EQ(calls_named("SetOsdDisplayMode").size(), 7u);
  // Text option with unchanged positions sends nothing more.
  clear();
  EXPECT_EQ(Set_Text_Option(1, 1, 1, 125, 2, 2), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(OsdParamsTest, ValuesAreStoredAndReadBackByType) {
  uint8_t p1 = 0, p2 = 0;
  uint16_t p3 = 0;
  int32_t p4 = 0;
  auto get = [&](uint16_t type) {
    p1 = p2 = 0xEE;
    p3 = 0xEEEE;
    p4 = -7;
    return Get_Video_Parameter(1, 1, type, &p1, &p2, &p3, &p4, nullptr);
  };
  // Defaults.
  ASSERT_EQ(get(10), 0);
  EXPECT_EQ(p4, 65535);
  ASSERT_EQ(get(12), 0);
  EXPECT_EQ(p3, 20);
  ASSERT_EQ(get(7), 0);
  EXPECT_EQ(p1, 0);
  EXPECT_EQ(p2, 1);
  ASSERT_EQ(get(42), 0);
  EXPECT_EQ(p2, 1);  // one group formed
  // Type 4 keeps only whether p1 was set.
  ASSERT_EQ(Set_Video_Parameter(1, 1, 4, 5, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(get(4), 0);
  EXPECT_EQ(p1, 1);
  ASSERT_EQ(Set_Video_Parameter(1, 1, 4, 0, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(get(4), 0);
  EXPECT_EQ(p1, 0);
  ASSERT_EQ(Set_Video_Parameter(1, 1, 5, 0, 9, 0, 0, nullptr), 0);
  ASSERT_EQ(get(5), 0);
  EXPECT_EQ(p2, 9);
  ASSERT_EQ(Set_Video_Parameter(1, 1, 13, 0, 0, 0, -3, nullptr), 0);
  ASSERT_EQ(get(13), 0);
  EXPECT_EQ(p4, -3);
  ASSERT_EQ(get(21), 0);
  EXPECT_EQ(p4, 0);
  // Types 14 to 18 are stored only: no board call, nothing to read back.
  clear();
  for (uint16_t t = 14; t <= 18; ++t)
    EXPECT_EQ(Set_Video_Parameter(1, 1, t, 3, 4, 5, 6, "caption"), 0);
  EXPECT_EQ(Set_Video_Parameter(1, 1, 18, 0, 0, 0, 0, nullptr), 0);  // no text: empty
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(block(1, 1).param15, 5);
  ASSERT_EQ(get(15), 0);
  EXPECT_EQ(p3, 0xEEEE);
  EXPECT_EQ(get(99), 0);
  EXPECT_EQ(p1, 0xEE);
}

TEST_F(OsdParamsTest, OverlayAndSmoothingReachTheBoard) {
  open({1, 3});
  EXPECT_EQ(Set_Video_Parameter(1, 1, 90, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Set_Video_Parameter(1, 1, 91, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Set_Video_Parameter(1, 1, 92, 2, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Set_Video_Parameter(1, 1, 92, 0, 0, 0, 0, nullptr), 0);
  // Smoothing is the card's: every started channel gets it.
  EXPECT_EQ(calls(), (Calls{"FreeOverlay()", "RestoreOverlay()", "SetSubSmooth(1,2,30)",
                            "SetSubSmooth(3,2,30)", "SetSubSmooth(1,0,-1)", "SetSubSmooth(3,0,-1)"}));
  EXPECT_EQ(Set_Video_Parameter(2, 1, 90, 0, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(Get_Video_Parameter(1, 9, 4, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

}  // namespace
