// The main window's arithmetic and text rules: sliders, times, spans, state
// texts, timeline, snapshot zoom and names, layouts, shares, final names.
#include <gtest/gtest.h>

#include "reeldesk/app/rules.h"

namespace reeldesk {
namespace {

TEST(SliderArithmetic, PositionAndSpeedFromTheMouse) {
  // The position is the mouse's share of the width times the maximum: 100 of 200 pixels of 1000
  // gives 500. A maximum of 0, as with nothing open, gives 0.
  EXPECT_EQ(PositionFromMouse(100, 200, 1000), 500);
  EXPECT_EQ(PositionFromMouse(0, 200, 1000), 0);      // left end, clamped
  EXPECT_EQ(PositionFromMouse(200, 200, 1000), 1000);  // right end
  EXPECT_EQ(PositionFromMouse(50, 200, 0), 0);
  // Speeds run from 1 at the left end to 11 at the right end, with 6 in the middle.
  EXPECT_EQ(RateFromMouse(56, 113), 6);
  EXPECT_EQ(RateFromMouse(0, 113), 1);
  EXPECT_EQ(RateFromMouse(113, 113), 11);
  // Halves go to the even neighbour, not always up, so 2.5 gives 2 but 3.5 gives 4. Pixel
  // positions depend on it: centring 352 in 617 leaves 132.5, which becomes 132.
  EXPECT_EQ(Nearest(2.5), 2);
  EXPECT_EQ(Nearest(3.5), 4);
  EXPECT_EQ(Nearest(132.5), 132);
}

TEST(TimeTexts, FramesAndRecordingTimes) {
  EXPECT_EQ(FrameToTimeText(-1), "00:00:00");
  // Frames count from 0, so frame 24 is the 25th and completes the first second. A negative frame
  // shows as zero time.
  EXPECT_EQ(FrameToTimeText(24), "00:00:01");
  EXPECT_EQ(FrameToTimeText(25 * 3661 - 1), "01:01:01");
  const std::string p = "D:\\vql-video\\image\\PC\\Camera 1\\20040506\\S-123456-124000-00100.avi";
  // The date comes from the day folder and the time from the name: 12:34:56 plus (49 + 1) / 25 = 2
  // seconds.
  EXPECT_EQ(CurrentTimeText(p, 49), "2004-05-06 12:34:58");
  EXPECT_EQ(CurrentTimeText("", 49), "");
  EXPECT_EQ(ChannelCaptionText(2, "PC", "Camera 1", 100, "2004-05-06 12:34:58"),
            "     2. PC Camera 1 4(s) 2004-05-06 12:34:58");
  // Without a time text the length is dropped too, although 100 frames were passed.
  EXPECT_EQ(ChannelCaptionText(3, "PC", "Camera 1", 100, ""), "     3. PC Camera 1");
}

TEST(RecordSpans, MidnightAndOffsets) {
  auto s = ParseRecordTimes("D:\\vql-video\\image\\PC\\Cam\\20041231\\S-235900-000100-03000.avi");
  ASSERT_TRUE(s);
  // An end time earlier than the start means the next day: 23:59:00 to 00:01:00 is 120 seconds,
  // here also crossing into a new year.
  EXPECT_EQ(s->end - s->start, 120);
  EXPECT_EQ(s->start_text, "2004-12-31 23:59:00");
  EXPECT_EQ(s->end_text, "2005-01-01 00:01:00");
  auto a = ParseRecordTimes("D:\\x\\20040506\\S-095800-100500-10500.avi");
  auto b = ParseRecordTimes("D:\\x\\20040506\\S-100000-101000-15000.avi");
  ASSERT_TRUE(a && b);
  // Two minutes between the starts, at 25 frames a second, make 3000 frames.
  EXPECT_EQ(FramesBetween(a->start, b->start), 3000);
  EXPECT_FALSE(ParseRecordTimes("D:\\x\\notadate\\S-1-2-3.avi"));
}

TEST(ModeStateTexts, BuildAndRead) {
  ChannelChoice c{true, 2, true, "REC2", "REC2", "Camera 3", "2004/05/06"};
  const std::string t = StateText(c);
  // Flags are written as 1 or 0, and each field, the last included, ends with a caret.
  EXPECT_EQ(t, "1^2^1^REC2^REC2^Camera 3^2004/05/06^");
  EXPECT_EQ(StateField(t, 1), "1");
  EXPECT_EQ(StateField(t, 4), "REC2");
  EXPECT_EQ(StateField(t, 7), "2004/05/06");
  ChannelChoice empty{false, 1, false, "PC", "PC", "", ""};
  // An empty camera or date is stored as "No", so the text keeps seven filled fields.
  EXPECT_EQ(StateText(empty), "0^1^0^PC^PC^No^No^");
  // Fields count from 1; asking beyond the last one gives an empty text, not an error.
  EXPECT_EQ(StateField("0^1^", 5), "");
}

TEST(TimelinePixels, BarsCursorAndClicks) {
  const int64_t day = *ParseStamp("2004-05-06 00:00:00");
  const int64_t start = day + 8 * 3600;
  // Twelve hours over 521 pixels, about 83 seconds to a pixel, so a one-minute recording is
  // narrower than one pixel.
  const double spp = 43200.0 / 521;
  EXPECT_NEAR(spp, 82.9, 0.05);
  std::vector<TimelineRow> rows = {{start, 60, 'S'}, {start + 3600, 600, 'A'}, {start + 43200 - 60, 60, 'X'}};
  auto bars = TimelineBars(rows, start, spp, 521);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].x1, 0);
  EXPECT_EQ(bars[0].x2, 2);  // a minute still shows two pixels wide
  EXPECT_EQ(bars[1].color, kColorAlarm);
  EXPECT_EQ(bars[2].x2 - bars[2].x1, 2);
  EXPECT_EQ(bars[2].x2, 521);  // at the right edge it grows to the left
  EXPECT_EQ(bars[2].color, kColorOther);
  // Two equal rows are painted once.
  EXPECT_EQ(TimelineBars({{start, 60, 'S'}, {start + 1, 60, 'S'}}, start, spp, 521).size(), 1u);
  EXPECT_EQ(TimelineRowAt(rows, 0, start, spp), 0);
  // Pixel 30 is about 2490 seconds in, between the first row's end at 60 and the second's start at
  // 3600: a click in a gap picks the next row.
  EXPECT_EQ(TimelineRowAt(rows, 30, start, spp), 1);
  EXPECT_EQ(TimelineRowAt({rows[0]}, 400, start, spp), -1);  // right of the last bar
  // 3600 seconds fall on pixel 43, and the cursor's left edge lies two pixels before it, at 41.
  EXPECT_EQ(TimelineCursorLeft(start + 3600, start, spp, 521), int(Nearest(3600 / spp)) - 2);
  EXPECT_EQ(EventFilterOf(true, true, true, true), "ARSP");
  EXPECT_EQ(EventFilterOf(false, false, false, false), "");
}

TEST(TimelineMagnify, FirstPressCentresOnTheRowAndLaterPressesHalve) {
  const int64_t day = *ParseStamp("2004-05-06 00:00:00");
  TimeWindow w{day + 8 * 3600, day + 20 * 3600, 0};
  // The first press halves twelve hours to six around 14:00, giving 11:00 to 17:00.
  w = Magnify(w, day + 14 * 3600);
  EXPECT_EQ(FormatStamp(w.start), "2004-05-06 11:00:00");
  EXPECT_EQ(FormatStamp(w.end), "2004-05-06 17:00:00");
  // Later presses ignore the row time, hence the 0, and take a quarter off each end: 90 minutes of
  // six hours.
  w = Magnify(w, 0);
  EXPECT_EQ(FormatStamp(w.start), "2004-05-06 12:30:00");
  EXPECT_EQ(FormatStamp(w.end), "2004-05-06 15:30:00");
  // Centred on a recording a run moved on to: half the window around it, the
  // zoom counted on.
  TimeWindow c = Magnify(w, day + 15 * 3600, true);
  EXPECT_EQ(FormatStamp(c.start), "2004-05-06 14:15:00");
  EXPECT_EQ(FormatStamp(c.end), "2004-05-06 15:45:00");
  EXPECT_EQ(c.zoom_count, 3);
  TimeWindow tiny{day, day + 3, 1};
  EXPECT_EQ(Magnify(tiny, 0).start, day + 1);  // a shift below 4 still moves a second
  // A shift moves both ends by a tenth of the window, here 100 seconds; true moves it later, false
  // earlier.
  TimeWindow s = ShiftWindow({day, day + 1000, 0}, true);
  EXPECT_EQ(s.start, day + 100);
  EXPECT_EQ(ShiftWindow({day, day + 1000, 0}, false).end, day + 900);
}

TEST(SnapshotZoom, StepsDragAndNames) {
  double f = 1.0;
  std::vector<double> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(f = ZoomInStep(f));
  EXPECT_EQ(seen, (std::vector<double>{1.5, 2.0, 2.5, 3.0, 3.5}));
  // Zoom moves in steps of 0.5 and stops at 6.5 and 1.0. Menu item n stands for 1.0 + (n - 1) *
  // 0.5, so item 12 is 6.5.
  EXPECT_EQ(ZoomInStep(6.5), 6.5);
  EXPECT_EQ(ZoomOutStep(1.0), 1.0);
  EXPECT_EQ(ZoomOfMenuItem(1), 1.0);
  EXPECT_EQ(ZoomOfMenuItem(12), 6.5);
  // 704 x 576 in a 617 x 493 container can be dragged, within bounds.
  ImageRect big = CentreIn(617, 493, 704, 576);
  // The mouse went 50 right and 10 up. The centred left edge is near -44, so 50 more would pass 0
  // and is clamped, while the top has room for the full 10.
  ImageRect moved = DragImage(big, 100, 100, 150, 90, 617, 493);
  EXPECT_EQ(moved.left, 0);  // clamped: the left edge never comes inside
  EXPECT_EQ(moved.top, big.top - 10);
  ImageRect far = DragImage(big, 100, 100, -500, -500, 617, 493);
  // In the other direction the picture's right and bottom edges stop at the container's: 617 - 704
  // = -87.
  EXPECT_EQ(far.left, 617 - 704);
  EXPECT_EQ(far.top, 493 - 576);
  // At factor 1.0 the picture is centred and stays so.
  ImageRect small = CentreIn(617, 493, 352, 288);
  EXPECT_EQ(DragImage(small, 10, 10, 60, 60, 617, 493).left, 132);
  EXPECT_EQ(SnapshotSaveName("Camera 1", "2004/05/06", "12:34:56"), "Camera 1-050604-123456.bmp");
  EXPECT_EQ(WithBmpExtension("C:\\a\\pic.jpg"), "C:\\a\\pic.bmp");
  // Only a dot after the last backslash counts as an extension; the one in the folder name stays.
  EXPECT_EQ(WithBmpExtension("C:\\a.b\\pic"), "C:\\a.b\\pic.bmp");
}

TEST(LayoutTables, SingleFourAndFullScreen) {
  EXPECT_EQ(SingleSize(617, 493, 352, 288, 1.0), (PanelRect{132, 112, 352, 288}));
  // The second column starts at 107 + 352 + 107 = 566 and the second row at 57 + 288 + 57 = 402.
  EXPECT_EQ(FourChannelRect(1024, 700, 352, 288, 1), (PanelRect{107, 57, 352, 288}));
  EXPECT_EQ(FourChannelRect(1024, 700, 352, 288, 2), (PanelRect{566, 57, 352, 288}));
  EXPECT_EQ(FourChannelRect(1024, 700, 352, 288, 3), (PanelRect{107, 402, 352, 288}));
  EXPECT_EQ(FourChannelRect(1024, 700, 352, 288, 4), (PanelRect{566, 402, 352, 288}));
  int w, h;
  PictureSize(704, 576, true, false, w, h);
  // Width and height are packed into one number, which works while the height is below 1000.
  EXPECT_EQ(w * 1000 + h, 352288);
  PictureSize(704, 576, true, true, w, h);  // the stand-alone build keeps the size
  EXPECT_EQ(w * 1000 + h, 704576);
  PictureSize(0, 0, false, false, w, h);
  // An unknown size of 0 x 0 falls back to 352 x 288.
  EXPECT_EQ(w * 1000 + h, 352288);
  const PanelRect fs[4] = {{0, 0, 512, 384}, {512, 0, 512, 384}, {0, 384, 512, 384}, {512, 384, 512, 384}};
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(FullScreenRect(1024, 768, c, false), fs[c - 1]);
  EXPECT_EQ(FullScreenRect(1024, 768, 3, true), (PanelRect{0, 0, 1024, 768}));
  // The strip is 18 pixels high and ends where the picture begins: 100 - 18 = 82.
  EXPECT_EQ(CaptionStrip({10, 100, 352, 288}), (PanelRect{10, 82, 352, 18}));
  double z = 1.0;
  for (int i = 0; i < 4; ++i) z = NextWindowZoom(z);
  EXPECT_EQ(z, 1.0);
}

TEST(ShareNames, RecordingSharesAndRecentServers) {
  struct Case {
    const char* share;
    bool ok;
  } cases[] = {{"VQL-VIDEO", true}, {"vql-videod", true}, {"VQL-VIDEOZ", true}, {"VQL-VIDEOC", false},
               {"Music", false},    {"VQL-VIDEODD", false}, {"XQL-VIDEOD", false}};
  // A share counts when it is the base name alone or with one more letter, in either case; the
  // letter C is refused, and so are two letters.
  for (const auto& c : cases) EXPECT_EQ(IsRecordingShare(c.share), c.ok) << c.share;
  std::vector<std::string> items;
  for (int i = 0; i < 11; ++i) AddPcName(items, "S" + std::to_string(i));
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.front(), "S1");  // the oldest went
  AddPcName(items, "S3");
  // Adding a listed name again puts it last, and the list stays at ten.
  EXPECT_EQ(items.back(), "S3");
  EXPECT_EQ(items.size(), 10u);
}

TEST(RepairNames, CandidatesAndFinalNames) {
  EXPECT_TRUE(IsProvisionalName("A-235959.AVI"));
  EXPECT_TRUE(IsProvisionalName("a-120000.avi"));
  EXPECT_FALSE(IsProvisionalName("A-2359590.AVI"));
  EXPECT_FALSE(IsProvisionalName("X-235959.AVI"));
  // 50 frames are 2 seconds, so 23:59:59 wraps to 00:00:01. The letter's and the extension's case
  // are kept.
  EXPECT_EQ(FinalRecordingName("A-235959.AVI", 50), "A-235959-000001-00050.AVI");
  EXPECT_EQ(FinalRecordingName("a-120000.avi", 25 * 60), "a-120000-120100-01500.avi");
  // The frame count is padded to five digits but not cut: 150000 frames are 6000 seconds, or
  // 1:40:00.
  EXPECT_EQ(FinalRecordingName("S-100000.AVI", 150000), "S-100000-114000-150000.AVI");
  // No start time in the name: no final name (never the name itself).
  EXPECT_TRUE(IsProvisionalName("A-12ab56.AVI"));
  // The provisional check looks at the shape only, so this name passes it; callers must treat the
  // empty result as "cannot be named".
  EXPECT_EQ(FinalRecordingName("A-12ab56.AVI", 50), "");
}

}  // namespace
}  // namespace reeldesk
