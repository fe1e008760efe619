// On-screen text: expansion of the codes, the bytes and positions that reach
// the processor, the display modes for PAL and NTSC, and the text burnt into
// a simulated channel's pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "encboard/dsp_shared_block.h"
#include "encboard/encboard.h"
#include "encboard/osd.h"
#include "encboard/processor_record.h"
#include "encboard/service_thread.h"
#include "encboard/snapshot.h"
#include "platform/files.h"

namespace {

using namespace encboard;

// 15 January 2004, a Thursday, 07:14:29.
plat::LocalTime example_time() {
  plat::LocalTime t;
  t.year = 2004;
  t.month = 1;
  t.day = 15;
  t.weekday = 4;
  t.hour = 7;
  t.minute = 14;
  t.second = 29;
  return t;
}

std::string expand(const std::vector<uint16_t>& codes, const plat::LocalTime& t, int* count) {
  OsdLineRecord r = make_osd_line(0, 0, codes);
  uint8_t out[kOsdMaxExpanded + 8];
  std::memset(out, 0xEE, sizeof out);
  *count = ExpandOsdText(r, out, t);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(*count));
}

TEST(OsdText, DateAndTimeExampleIs18BytesAnd144Pixels) {
  int n = 0;
  std::string s = expand({OsdDay, '/', OsdMonth, '/', OsdYear, ' ', OsdHour, ':', OsdMinute, ':',
                          OsdSecond, 0},
                         example_time(), &n);
  EXPECT_EQ(n, 18);
  EXPECT_EQ(s, std::string("15/01/04 07:14:29") + '\0');
  EXPECT_EQ(kOsdCharWidth * n, 144);
  // Drawn at x 300 it would end beyond pixel 352.
  EXPECT_EQ(osd_line_x_fitted(300, n), 349 - 144);
}

TEST(OsdText, EachCodeExpands) {
  plat::LocalTime t = example_time();
  struct Case {
    std::vector<uint16_t> codes;
    plat::LocalTime time;
    std::string bytes;  // without the closing 0
  } cases[] = {
      {{OsdYear}, t, "04"},
      {{OsdYear2}, t, "04"},
      {{OsdMonth2}, t, "01"},
      {{OsdWeekday}, t, "04"},
      {{OsdWeekday2}, t, "04"},
      {{OsdHour2}, t, "07"},
      {{'A', 1, 254}, t, std::string("A\x01\xFE", 3)},
      {{0xB0A1, 0xD6D0}, t, "\xB0\xA1\xD6\xD0"},
      {{'x', 0, 'y'}, t, "x"},  // the line ends at the first 0
      {{}, t, ""},
  };
  plat::LocalTime y2100 = t;
  y2100.year = 2100;
  plat::LocalTime y1999 = t;
  y1999.year = 1999;
  y1999.second = 5;
  for (const Case& c : cases) {
    int n = 0;
    std::string s = expand(c.codes, c.time, &n);
    EXPECT_EQ(s, c.bytes + '\0');
  }
  int n = 0;
  EXPECT_EQ(expand({OsdYear}, y2100, &n), std::string("00") + '\0');
  EXPECT_EQ(expand({OsdYear, OsdSecond}, y1999, &n), std::string("9905") + '\0');
}

TEST(OsdText, ThirtyDoubleByteCharactersReachTheProcessorCutBetweenCharacters) {
  std::vector<uint16_t> codes(30, 0xB0A1);
  OsdLineRecord r = make_osd_line(0, 0, codes);
  uint8_t full[kOsdMaxExpanded];
  EXPECT_EQ(ExpandOsdText(r, full, example_time()), 61);

  uint8_t sent[kOsdBytes];
  std::memset(sent, 0xEE, sizeof sent);
  EXPECT_EQ(expand_osd_display_bytes(r, sent, example_time()), 39);  // 19 characters and the 0
  for (int i = 0; i < 38; i += 2) {
    EXPECT_EQ(sent[i], 0xB0);
    EXPECT_EQ(sent[i + 1], 0xA1);
  }
  EXPECT_EQ(sent[38], 0);
  EXPECT_EQ(sent[39], 0);

  // One single-byte character first: 19 pairs still fit after it.
  codes.insert(codes.begin(), 'A');
  r = make_osd_line(0, 0, codes);
  EXPECT_EQ(expand_osd_display_bytes(r, sent, example_time()), 40);
  EXPECT_EQ(sent[0], 'A');
  EXPECT_EQ(sent[37], 0xB0);
  EXPECT_EQ(sent[38], 0xA1);
  EXPECT_EQ(sent[39], 0);

  // Two single bytes first: the 20th pair would need byte 40, so it stays out.
  codes.insert(codes.begin(), 'B');
  r = make_osd_line(0, 0, codes);
  EXPECT_EQ(expand_osd_display_bytes(r, sent, example_time()), 39);
  EXPECT_EQ(sent[36], 0xB0);
  EXPECT_EQ(sent[37], 0xA1);
  EXPECT_EQ(sent[38], 0);
}

TEST(OsdText, AtMost38CodesAreRead) {
  // A record whose 38 codes have no closing 0.
  OsdLineRecord r = make_osd_line(0, 0, std::vector<uint16_t>(45, 'Z'));
  uint8_t full[kOsdMaxExpanded];
  ASSERT_EQ(ExpandOsdText(r, full, example_time()), 39);
  EXPECT_EQ(full[37], 'Z');
  EXPECT_EQ(full[38], 0);
  // 38 codes that are all two-byte characters: 77 bytes, the most there can be.
  r = make_osd_line(0, 0, std::vector<uint16_t>(38, 0xC1C1));
  EXPECT_EQ(ExpandOsdText(r, full, example_time()), kOsdMaxExpanded);
}

TEST(OsdText, LinesThatWouldEndBeyondThePictureMoveLeftButNeverBelowZero) {
  const int cases[][3] = {
      {300, 9, 277},  // 8 bytes and the 0: 72 pixels
      {10, 18, 10},
      {208, 18, 208},  // ends exactly at 352
      {209, 18, 205},
      {300, 40, 29},
      {5, 60, 0},
      {0, 77, 0},
  };
  for (auto [x, bytes, want] : cases) EXPECT_EQ(osd_line_x_fitted(x, bytes), want) << x << " " << bytes;
}

// A running channel without a processor program.
using FakeChannel = enctest::FakeChannel<31>;

TEST(OsdText, DisplayModePositionsAreAdjustedOnTheChannelsCopyOnly) {
  struct Case {
    uint32_t standard;
    uint16_t y;
    uint16_t kept;
  } cases[] = {
      {reg_statu::kStandardPal, 280, 260},
      {reg_statu::kStandardPal, 260, 260},
      {reg_statu::kStandardPal, 100, 100},
      {reg_statu::kStandardNtsc, 288, 220},
      {reg_statu::kStandardNtsc, 120, 100},
      {reg_statu::kStandardNtsc, 0, 0},
      {reg_statu::kStandardSecam, 280, 260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.standard) + " y " + std::to_string(c.y));
    FakeChannel ch(c.standard);
    OsdLineRecord a = make_osd_line(16, c.y, {'A', 0});
    OsdLineRecord b = make_osd_line(30, 10, {'B', 0});
    const OsdLineRecord a_before = a, b_before = b;
    for (int round = 0; round < 2; ++round) {  // the same records again give the same result
      ASSERT_EQ(SetOsdDisplayMode(ch.handle(), 0, 0, 0, &a, &b), 0);
      EXPECT_EQ(osd_line_y(ch.rec.text_line_a), c.kept);
      EXPECT_EQ(osd_line_x(ch.rec.text_line_a), 16);
      EXPECT_EQ(osd_line_y(ch.rec.text_line_b),
                c.standard == reg_statu::kStandardNtsc ? 10 * 240 / 288 : 10);
      EXPECT_EQ(std::memcmp(&a, &a_before, sizeof a), 0);
      EXPECT_EQ(std::memcmp(&b, &b_before, sizeof b), 0);
    }
  }
  FakeChannel ch(reg_statu::kStandardPal);
  OsdLineRecord a;
  EXPECT_EQ(SetOsdDisplayMode(ch.handle(), 0, 0, 0, &a, nullptr), -1);
}

TEST(OsdText, ServiceThreadWritesBytesAndPositions) {
  FakeChannel ch(reg_statu::kStandardPal);
  DspSharedBlock& b = *ch.block;
  OsdLineRecord line_a = make_osd_line(300, 20, {'C', 'A', 'M', ' ', '1', 0});
  OsdLineRecord line_b = make_osd_line(30, 280, std::vector<uint16_t>(30, 0xB0A1));
  ASSERT_EQ(SetOsdDisplayMode(ch.handle(), 0, 0, 0, &line_a, &line_b), 0);
  std::memset(b.PrinWDat1, 0xEE, sizeof b.PrinWDat1);
  std::memset(b.PrinWDat2, 0xEE, sizeof b.PrinWDat2);

  write_osd_to_block(ch.rec, b, example_time());
  EXPECT_EQ(std::memcmp(b.PrinWDat2, "CAM 1\0\0\0", 8), 0);
  EXPECT_EQ(b.PrinWDat2[39], 0);
  EXPECT_EQ(b.PrinWDat1[0], 0xB0);
  EXPECT_EQ(b.PrinWDat1[37], 0xA1);
  EXPECT_EQ(b.PrinWDat1[38], 0);
  EXPECT_EQ(b.TXpos, 300);  // 6 bytes: 48 pixels, ends at 348
  EXPECT_EQ(b.TYpos, 20);
  EXPECT_EQ(b.PXpos, 30);  // the 39 bytes sent are 312 pixels wide and fit
  EXPECT_EQ(b.PYpos, 260);

  // After a silent wait only the positions are written.
  OsdLineRecord longer = make_osd_line(300, 20, {'C', 'A', 'M', 'E', 'R', 'A', ' ', '1', 0});
  ASSERT_EQ(SetOsdDisplayMode(ch.handle(), 0, 0, 0, &longer, &line_b), 0);
  write_osd_positions(ch.rec, b, example_time());
  EXPECT_EQ(b.TXpos, 277);
  EXPECT_EQ(std::memcmp(b.PrinWDat2, "CAM 1\0", 6), 0);
}

// ---- the text in the pictures of a simulated channel ----

class OsdOnBoard : public enctest::BoardTest {};

// Pixels of a rectangle that differ clearly between two 16-bit BMPs of w x h
// (the background there does not change from picture to picture).
int changed_pixels(const std::string& p1, const std::string& p2, int w, int h, int x0, int y0,
                   int x1, int y1) {
  auto px = [&](const std::string& bmp, int x, int y) {
    size_t off = kBmpHeaderSize + (static_cast<size_t>(h - 1 - y) * w + x) * 2;
    return static_cast<uint16_t>(uint8_t(bmp[off]) | (uint8_t(bmp[off + 1]) << 8));
  };
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      uint16_t a = px(p1, x, y), b = px(p2, x, y);
      for (int shift : {0, 5, 10}) {
        if (std::abs(int((a >> shift) & 31) - int((b >> shift) & 31)) >= 6) {
          ++n;
          break;
        }
      }
    }
  return n;
}

void write_text(ProcessorRecord& rec, const plat::LocalTime& now) {
  write_osd_to_block(rec, *rec.block(), now);
}

TEST_F(OsdOnBoard, TextIsBurntIntoThePictures) {
  apply_config();
  set_data_notice_handler(write_text);
  ASSERT_EQ(InitDSPs(), 4);
  ASSERT_TRUE(plat::create_directories("C:\\Snap"));
  // Line A near the top, above the dark band, in characters the font has.
  OsdLineRecord a = make_osd_line(24, 12, {'8', '8', '8', '8', '8', '8', '8', '8', 0});
  OsdLineRecord b = make_osd_line(0, 0, {0});
  ASSERT_EQ(SetOsdDisplayMode(1, 0, 0, 0, &a, &b), 0);
  DspSharedBlock* blk = record(0)->block();
  ASSERT_TRUE(enctest::eventually([&] { return word_load(blk->TXpos) == 24; }));

  ASSERT_EQ(SetOsd(1, 0), 0);
  ASSERT_EQ(SnapBitMap(1, "C:\\Snap\\off.bmp"), 0);
  ASSERT_EQ(SetOsd(1, 1), 0);
  ASSERT_EQ(SnapBitMap(1, "C:\\Snap\\on.bmp"), 0);
  std::string off = *plat::read_file("C:\\Snap\\off.bmp", 64u << 20);
  std::string on = *plat::read_file("C:\\Snap\\on.bmp", 64u << 20);
  ASSERT_EQ(on.size(), 202806u);
  // The text's rows (16 lines from y 12, 8 characters of 8 pixels from x 24)
  // change; the rows below them do not.
  EXPECT_GT(changed_pixels(off, on, 352, 288, 24, 12, 24 + 64, 28), 60);
  EXPECT_LT(changed_pixels(off, on, 352, 288, 24, 30, 24 + 64, 46), 10);
}

}  // namespace
