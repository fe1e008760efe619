// The two text lines burnt into a channel's picture and the general set and
// get of video parameters by type code. Line 1 carries the date and time
// (placed and shown by Set_Text_Option), line 2 a fixed caption (placed by
// parameter types 7 to 13). The lines are sent again only when a position
// changed.
#include <cstring>
#include <string>

#include "cardlink/ops_common.h"

namespace cardlink {

using namespace ops;

namespace {

constexpr uint16_t kTextMaxX = 218;
constexpr uint16_t kTextMaxY = 274;
constexpr int32_t kOverlayKept = 0xFF000;
constexpr int32_t kOverlayOther = 0xFE000;
constexpr int32_t kSmoothLevel = 30;
constexpr int kCaptionCodes = 6;

// The two captions of line 2, code page 936, one code per double-byte
// character with the lead byte high: "视频监控系统" (video surveillance
// system) and "数字录像系统" (digital recording system).
constexpr uint16_t kCaptions[2][kCaptionCodes] = {
    {0xCAD3, 0xC6B5, 0xBCE0, 0xBFD8, 0xCFB5, 0xCDB3},
    {0xCAFD, 0xD7D6, 0xC2BC, 0xCFF1, 0xCFB5, 0xCDB3},
};

// The library-wide values of types 4, 5 and 6, stored and read back only.
struct WideValues {
  int32_t type4 = kOverlayOther;
  uint8_t type5 = 0;
  uint8_t type6 = 0;
};
WideValues& wide() {  // guarded by lib().mu
  static WideValues* w = new WideValues;
  return *w;
}

void send_lines(Library& l, ChannelBlock& b) {
  l.imports.enc.SetOsdDisplayMode(b.ChannelHandle, b.text_display_value, 0, 0, &b.line1,
                                  &b.line2);
}

void rebuild_line2(Library& l, ChannelBlock& b) {
  b.line2 = OsdLineSlot{};
  if (b.line2_on != 0) {
    b.line2.x = b.line2_x;
    b.line2.y = b.line2_y;
    if (b.line2_kind == 1 || b.line2_kind == 2)
      std::memcpy(b.line2.codes, kCaptions[b.line2_kind - 1], sizeof kCaptions[0]);
  }
  b.line2_sent = b.line2;
  send_lines(l, b);
}

}  // namespace

int32_t Set_Text_Option(uint16_t card, uint16_t channel, uint8_t enable, int32_t display_value,
                        uint16_t x, uint16_t y) {
  CARDLINK_CHECK_BOTH(-1);
  ChannelBlock& b = block_of(l, card, channel);
  b.text_enable = enable;
  b.text_display_value = display_value;
  b.text_x = x > kTextMaxX ? kTextMaxX : x;
  b.text_y = y > kTextMaxY ? kTextMaxY : y;
  b.line1.x = b.text_x;
  b.line1.y = b.text_y;
  // Only the positions are compared: the codes of both lines are fixed
  // between rebuilds.
  if (b.line1.x != b.line1_sent.x || b.line1.y != b.line1_sent.y ||
      b.line2.x != b.line2_sent.x || b.line2.y != b.line2_sent.y) {
    b.line1_sent = b.line1;
    b.line2_sent = b.line2;
    send_lines(l, b);
  }
  if (enable != 0 && b.text_shown == 0) {
    l.imports.enc.SetOsd(b.ChannelHandle, 1);
    b.text_shown = 1;
  } else if (enable == 0 && b.text_shown != 0) {
    l.imports.enc.SetOsd(b.ChannelHandle, 0);
    b.text_shown = 0;
  }
  return 0;
}

int32_t Set_Video_Parameter(uint16_t card, uint16_t channel, uint16_t type, uint8_t p1,
                            uint8_t p2, uint16_t p3, int32_t p4, const char* p5) {
  CARDLINK_CHECK_BOTH(-1);
  ChannelBlock& b = block_of(l, card, channel);
  WideValues& w = wide();
  switch (type) {
    case 4: w.type4 = p1 != 0 ? kOverlayKept : kOverlayOther; break;
    case 5: w.type5 = p2; break;
    case 6: w.type6 = p1; break;
    case 7:
      b.line2_on = p1;
      b.line2_kind = p2;
      break;
    case 8: b.line2_x = p3; break;
    case 9: b.line2_y = p3; break;
    case 10: b.type10 = p4; break;
    case 11: b.type11 = p3; break;
    case 12: b.type12 = p3; break;
    case 13: b.type13 = p4; break;
    case 14: b.param14 = p1; break;
    case 15: b.param15 = p3; break;
    case 16: b.param16 = p3; break;
    case 17: b.param17 = p4; break;
    case 18:
      try {
        b.param18 = p5 != nullptr ? p5 : "";
      } catch (...) {
        return -1;
      }
      break;
    case 90: l.imports.enc.FreeOverlay(); break;
    case 91: l.imports.enc.RestoreOverlay(); break;
    case 92: {
      // Smoothing is a setting of the whole card, like its picture values:
      // the addressed channel first, then every other started channel.
      const int32_t on = p1 != 0 ? p1 : 0;
      const int32_t level = p1 != 0 ? kSmoothLevel : -1;
      l.imports.enc.SetSubSmooth(b.ChannelHandle, on, level);
      for (int ch = 1; ch <= kChannelsPerCard; ++ch) {
        const ChannelBlock& o = block_of(l, card, static_cast<uint16_t>(ch));
        if (ch == channel || o.started == 0 || o.ChannelHandle == 0) continue;
        l.imports.enc.SetSubSmooth(o.ChannelHandle, on, level);
      }
      break;
    }
    default: break;
  }
  if (type >= 7 && type <= 13) rebuild_line2(l, b);
  return 0;
}

int32_t Get_Video_Parameter(uint16_t card, uint16_t channel, uint16_t type, uint8_t* p1,
                            uint8_t* p2, uint16_t* p3, int32_t* p4, void*) {
  CARDLINK_CHECK_BOTH(-1);
  const ChannelBlock& b = block_of(l, card, channel);
  const WideValues& w = wide();
  auto put = [](auto* p, auto v) {
    if (p != nullptr) *p = static_cast<std::remove_reference_t<decltype(*p)>>(v);
  };
  switch (type) {
    case 4: put(p1, w.type4 == kOverlayKept ? 1 : 0); break;
    case 5: put(p2, w.type5); break;
    case 6: put(p1, w.type6); break;
    case 7:
      put(p1, b.line2_on);
      put(p2, b.line2_kind);
      break;
    case 8: put(p3, b.line2_x); break;
    case 9: put(p3, b.line2_y); break;
    case 10: put(p4, b.type10); break;
    case 11: put(p3, b.type11); break;
    case 12: put(p3, b.type12); break;
    case 13: put(p4, b.type13); break;
    case 21: put(p4, b.type21); break;
    case 22: put(p4, b.type22); break;
    case 42: put(p2, l.groups_last); break;
    default: break;
  }
  return 0;
}

}  // namespace cardlink
