// The main screen as data: places of the controls, the channel button
// pictures by camera and state with their cache, the disk use label and the
// text formatter.
#include <gtest/gtest.h>

#include "recstation/app/main_screen_table.h"

namespace {

TEST(MainScreenTable, PlacesOfTheChannelAndModeButtons) {
  const rec::ControlSpec* m16 = rec::FindControl("MonitorBtn", 16);
  ASSERT_NE(m16, nullptr);
  EXPECT_EQ(std::make_pair(m16->left, m16->top), std::make_pair(981, 246));
  // Groups encode the kind of button and its place: 100 + 16 for monitor, 200 + 16 for record.
  EXPECT_EQ(m16->group, 116);
  const rec::ControlSpec* r16 = rec::FindControl("RecordBtn", 16);
  ASSERT_NE(r16, nullptr);
  EXPECT_EQ(std::make_pair(r16->left, r16->top), std::make_pair(983, 430));
  EXPECT_EQ(r16->group, 216);
  EXPECT_EQ(rec::FindControl("MonitorPageBtn", 2)->left, 973);
  EXPECT_EQ(rec::FindControl("RecordPageBtn", 2)->left, 975);
  // The buttons stand 47 apart, from 435 to 811. These two arrays follow the order of the table,
  // so reordering its mode buttons breaks the test even if no place changes.
  const int xs[] = {435, 482, 529, 576, 623, 670, 717, 764, 811};
  const int tags[] = {1, 4, 6, 7, 8, 9, 16, 32, 0};
  int i = 0;
  for (const rec::ControlSpec& s : rec::MainScreenControls()) {
    if (std::string(s.name) != "MonitorModeBtn") continue;
    EXPECT_EQ(s.left, xs[i]);
    EXPECT_EQ(s.top, 677);
    EXPECT_EQ(s.tag, tags[i]);
    EXPECT_EQ(s.group, i + 1);
    // The last button, tag 0 in group 9, has its own handler; the other eight share one.
    EXPECT_STREQ(s.handler, i == 8 ? "SeqBtnClick" : "MonitorModeClick");
    ++i;
  }
  // Without this count, a table with mode buttons missing would pass the loop unnoticed.
  EXPECT_EQ(i, 9);
  // 64 panes, tags 1..64, then LogoPanel after the exit button.
  int panes = 0;
  for (const rec::ControlSpec& s : rec::MainScreenControls())
    if (s.kind == rec::ControlKind::Pane && s.tag >= 1) EXPECT_EQ(s.tag, ++panes);
  EXPECT_EQ(panes, 64);
  // The tool-bar group: nine buttons, the tool-bar button not among them.
  int tool_bar = 0;
  for (const rec::ControlSpec& s : rec::MainScreenControls())
    if (s.flags & rec::kToolBar) ++tool_bar;
  EXPECT_EQ(tool_bar, 9);
  EXPECT_FALSE(rec::FindControl("Btn_ToolBarCtrl")->flags & rec::kToolBar);
}

TEST(MainScreenTable, MonitorAndRecordPictures) {
  // The picture number is a base plus the camera: 100 + 17, 500 + 17 and, with the last flag
  // false, 600 + 64.
  EXPECT_EQ(rec::MonitorButtonPicture(17, false, true), 117);
  EXPECT_EQ(rec::MonitorButtonPicture(17, true, true), 517);
  EXPECT_EQ(rec::MonitorButtonPicture(64, true, false), 664);
  // Every row uses camera 5, so the hundreds in `want` name the picture series. Modes 1, 2 and 3
  // give 200, 400 and 300, not a rising sequence.
  struct Case {
    uint8_t mode, state;
    bool alarm_on;
    uint16_t secs;
    int want;
  } cases[] = {
      {1, 1, false, 5, 205}, {2, 1, false, 5, 405}, {3, 1, false, 5, 305},
      {0, 4, true, 5, 105},   // not usable
      {0, 1, true, 5, 705},   // armed
      {0, 1, true, 0, 805},   // armed, no alarm recording time
      {0, 1, false, 0, 105},
      {2, 4, false, 0, 405},  // a recording mode wins over the state
  };
  for (const Case& c : cases)
    EXPECT_EQ(rec::RecordButtonPicture(5, c.mode, c.state, c.alarm_on, c.secs), c.want) << int(c.mode) << int(c.state);
  rec::CameraSettings cam;
  EXPECT_FALSE(rec::HasMotionArea(cam));
  // A single marked cell is enough to count as a motion area.
  cam.MotionArea[767] = 1;
  EXPECT_TRUE(rec::HasMotionArea(cam));
  // Pages count from 0 and places from 1: camera 17 gives 16 / 16 = 1 and 16 % 16 + 1 = 1, camera
  // 64 gives place 63 % 16 + 1 = 16.
  EXPECT_EQ(rec::PageOfCamera(17), 1);
  EXPECT_EQ(rec::PlaceOfCamera(17), 1);
  EXPECT_EQ(rec::PlaceOfCamera(64), 16);
}

TEST(MainScreenTable, PictureCacheLoadsOnlyOnAChange) {
  rec::ButtonPictureCache c;
  EXPECT_TRUE(c.Change(3, 103));
  EXPECT_FALSE(c.Change(3, 103));
  EXPECT_TRUE(c.Change(3, 503));
  EXPECT_EQ(c.at(3), 503);
  // Place 17 is past the sixteen buttons of a page, so it never asks for a picture to be loaded.
  EXPECT_FALSE(c.Change(17, 1));
}

TEST(MainScreenTable, DiskUseShowsOnChangeOrForce) {
  rec::DiskUseLabel l;
  rec::DiskUseText t;
  const std::string text80 = "%.1f MB, used %.1f MB (%d%%), free %.1f MB";
  // The sizes are total and free, divided by 1024 for the text: 10240 gives 10.0, 6144 gives 6.0
  // and the difference 4.0 used.
  ASSERT_TRUE(l.ShowDiskUse(40, true, {10240, 6144}, text80, &t));
  EXPECT_EQ(t.caption, "40%");
  EXPECT_EQ(t.hint, "10.0 MB, used 4.0 MB (40%), free 6.0 MB");
  t = {};
  // The same percentage without force returns false and leaves the output untouched, which is why
  // `t` was cleared first.
  EXPECT_FALSE(l.ShowDiskUse(40, false, {1, 1}, text80, &t));
  EXPECT_EQ(t.caption, "");
  EXPECT_TRUE(l.ShowDiskUse(40, true, {2048, 1024}, text80, &t));
  // The percentage is the one passed in, not worked out from the sizes: half is used, yet the text
  // says 40%.
  EXPECT_EQ(t.hint, "2.0 MB, used 1.0 MB (40%), free 1.0 MB");
  EXPECT_TRUE(l.ShowDiskUse(41, false, {2048, 1024}, text80, &t));
  // A text that asks for other values than given gives an empty hint.
  EXPECT_TRUE(l.ShowDiskUse(42, true, {2048, 1024}, "%s %n %d %d %d", &t));
  EXPECT_EQ(t.caption, "42%");
  EXPECT_EQ(t.hint, "");
  EXPECT_TRUE(l.ShowDiskUse(43, true, {2048, 1024}, "%d", &t));
  EXPECT_EQ(t.hint, "");  // %d for a floating value
}

TEST(MainScreenTable, FormatTextTakesValuesInOrderAndRefusesTooFew) {
  std::string out;
  // Width 5 pads 3.14 on the left, the minus sign pads 7 on the right to three characters, and %%
  // takes no value.
  EXPECT_TRUE(rec::FormatText("a%5.2fb%-3dc%%", {{rec::FormatArg::Float, 3.14159}, {rec::FormatArg::Int, 7}}, &out));
  EXPECT_EQ(out, "a 3.14b7  c%");
  EXPECT_FALSE(rec::FormatText("%d %d", {{rec::FormatArg::Int, 1}}, &out));
  EXPECT_FALSE(rec::FormatText("trailing %", {}, &out));
  // A value is supplied here, so it is the excessive width that is refused.
  EXPECT_FALSE(rec::FormatText("%99999d", {{rec::FormatArg::Int, 1}}, &out));
  EXPECT_EQ(rec::ClockCaption(2026, 1, 2, 3, 4, 5), "2026-01-02\r03:04:05");
}

}  // namespace
