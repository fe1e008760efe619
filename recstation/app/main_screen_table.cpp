/*
 * Holds the main screen's layout as a table and works out the pictures and texts that change while
 * it runs. The table is built on first use and then only read; other code finds a row by name and
 * tag. The picture functions turn a camera's state into a bitmap number, and ButtonPictureCache
 * tells whether a button place needs that number loaded. The disk use label runs its hint through
 * FormatText, which refuses a text that does not fit its values.
 */
#include "recstation/app/main_screen_table.h"

#include <cmath>
#include <cstdio>

namespace rec {

namespace {

using K = ControlKind;

// Rows are positional: left, top, width, height, picture, text, group, tag, handler, flags.
// Btn_Listen, for example, sits at 48, 254, is 40 by 40, and has picture 20, text 49, no group and
// tag 0. Row order matters twice: it is the creation order, and FindControl returns the first
// match.
std::vector<ControlSpec> build_controls() {
  std::vector<ControlSpec> c;
  auto add = [&](ControlSpec s) { c.push_back(s); };
  const uint32_t T = kToggle, CG = kClearGlyph, TR = kTransparent, B = kBoldFont, TB = kToolBar;
  add({"Img_Bottom", K::Image, 0, 0, 1024, 768, 1, 0, 0, 0, "Img_BottomDblClick", kAlignClient});
  // The clock's two lines are 26 pixels or more: the screen gives the label
  // the height of two lines of its font when that is more.
  add({"Lbl_Clock", K::Label, 156, 700, 120, 26, 0, 0, 0, 0, "", kTransparent});
  // The operator's name follows "User: ": the label takes the room up to the
  // layout buttons' panel (at 425) so that a long name shows whole.
  add({"Lbl_User", K::Label, 280, 700, 144, 0, 0, 10, 0, 0, "", kTransparent | kCaptionText});
  add({"Lbl_DiskUse", K::Label, 280, 715, 120, 0, 0, 0, 0, 0, "", kTransparent});
  add({"Img_State", K::Image, 940, 580, 0, 0, 3, 0, 0, 3, "", 0});
  add({"Btn_ToolBarCtrl", K::Button, 815, 732, 42, 30, 13, 43, 600, 0, "Btn_ToolBarCtrlClick", T});
  // Five rows share this name, handler and group 500, so only the tag (1, 8, 2, 6 or 3) tells them
  // apart.
  add({"MonitorControl", K::Button, 535, 732, 35, 30, 19, 47, 500, 1, "MonitorControlClick", T | TB});
  add({"MonitorControl", K::Button, 570, 732, 35, 30, 17, 203, 500, 8, "MonitorControlClick", T | TB});
  add({"Btn_MaskMode", K::Button, 605, 732, 35, 30, 26, 109, 501, 0, "", T | TB});
  add({"Btn_QualitySet", K::Button, 640, 732, 35, 30, 22, 51, 0, 0, "Btn_QualitySetClick", TB});
  add({"Btn_MapSet", K::Button, 675, 732, 35, 30, 23, 202, 503, 0, "Btn_MapSetClick", T | TB});
  add({"Btn_Snapshelf", K::Button, 710, 732, 35, 30, 25, 204, 0, 0, "Btn_SnapshelfClick", TB});
  add({"Btn_LoadDvrCfg", K::Button, 745, 732, 35, 30, 29, 115, 0, 0, "Btn_LoadDvrCfgClick", TB});
  add({"Btn_ViewLog", K::Button, 780, 732, 35, 30, 24, 52, 0, 0, "Btn_ViewLogClick", TB});
  add({"MonitorControl", K::Button, 22, 469, 32, 40, 14, 45, 500, 2, "MonitorControlClick", T});
  add({"MonitorControl", K::Button, 53, 467, 31, 43, 16, 46, 500, 6, "MonitorControlClick", T});
  add({"MonitorControl", K::Button, 84, 465, 30, 50, 15, 44, 500, 3, "MonitorControlClick", T});
  add({"Btn_SetVolume", K::Button, 22, 515, 32, 40, 14, 0, 0, 1, "Btn_SetVolumeClick", 0});
  add({"Btn_SetVolume", K::Button, 54, 513, 30, 50, 21, 50, 0, 0, "Btn_SetVolumeClick", kOneGlyph});
  add({"Btn_SetVolume", K::Button, 84, 511, 30, 50, 15, 0, 0, 2, "Btn_SetVolumeClick", 0});
  add({"Btn_AlarmCall", K::Button, 48, 204, 40, 40, 32, 223, 0, 0, "AlarmCallItemClick", 0});
  add({"Btn_Listen", K::Button, 48, 254, 40, 40, 20, 49, 0, 0, "Btn_ListenClick", 0});
  add({"Btn_WindowList", K::Button, 48, 304, 40, 40, 28, 116, 0, 0, "Btn_WindowListClick", CG});
  add({"Btn_DesktopControl", K::Button, 48, 354, 40, 40, 27, 129, 502, 0, "Btn_DesktopControlClick", CG | T});
  add({"Btn_Help", K::Button, 48, 404, 40, 40, 30, 201, 0, 0, "Btn_HelpClick", 0});
  add({"ListMenu", K::PopupMenu, 0, 0, 0, 0, 0, 0, 0, 0, "", 0});
  add({"MenuImages", K::ImageList, 0, 0, 0, 0, 31, 0, 0, 0, "", 0});
  add({"WindowListMenu", K::PopupMenu, 0, 0, 0, 0, 0, 210, 0, 0, "VidHostItemClick", 0});
  // The tag is the camera number itself, unlike the channel buttons below, whose tag is a place on
  // the current page.
  for (int k = 1; k <= kCameras; ++k)
    add({"DispArea", K::Pane, 0, 0, 0, 0, 0, 0, 0, k, "DispAreaMouseDown", kHidden});
  add({"MonitorPageBtn", K::Button, 915, 269, 25, 25, 11, 0, 0, 1, "MonitorPageBtnClick", 0});
  add({"MonitorPageBtn", K::Button, 973, 269, 25, 25, 12, 0, 0, 2, "MonitorPageBtnClick", 0});
  // The tag is the layout's pane count, not the button's index, so a lookup by tag must pass the
  // pane count. The ninth button alone goes to the sequence handler.
  for (int i = 1; i <= 9; ++i)
    add({"MonitorModeBtn", K::Button, ModeButtonLeft(i), 677, 43, 53, 1000, 0, i, kPaneCounts[size_t(i)],
         i == 9 ? "SeqBtnClick" : "MonitorModeClick", T | kGlyphBottom});
  // Each button has a group of its own, so pressing one does not release another. Button 6 gets
  // group 106 and lands in the second column and row, at left 906 + 25 = 931 and top 168 + 26 =
  // 194.
  for (int i = 1; i <= 16; ++i)
    add({"MonitorBtn", K::Button, MonitorButtonLeft(i), MonitorButtonTop(i), 24, 24, 0, 0, 100 + i, i,
         "MonitorBtnClick", T | TR | CG});
  add({"RecordPageBtn", K::Button, 915, 454, 25, 25, 11, 0, 0, 1, "RecordPageBtnClick", 0});
  add({"RecordPageBtn", K::Button, 975, 454, 25, 25, 12, 0, 0, 2, "RecordPageBtnClick", 0});
  for (int i = 1; i <= 16; ++i)
    add({"RecordBtn", K::Button, RecordButtonLeft(i), RecordButtonTop(i), 24, 24, 0, 0, 200 + i, i,
         "RecordBtnClick", T | TR | CG | kNoChangeColorOff});
  // Shares RecordBtnClick with the sixteen channel buttons; tag 17 lies just past their places
  // 1..16 and so sets it apart.
  add({"RecordAllBtn", K::Button, 912, 488, 93, 23, 46, 0, 299, 17, "RecordBtnClick", T | CG});
  add({"LoginBtn", K::Button, 27, 630, 82, 104, 40, 0, 510, 0, "LoginBtnClick", T | CG | TR | B});
  add({"UtilityBtn", K::Button, 500, 732, 35, 30, 42, 4, 0, 0, "UtilityBtnClick", CG | B | TB});
  add({"PlayBackBtn", K::Button, 935, 659, 40, 49, 43, 0, 0, 0, "PlayBackBtnClick", CG | TR | B});
  add({"FullScreenBtn", K::Button, 48, 154, 40, 40, 44, 6, 0, 0, "FullScreenBtnClick", CG | B});
  add({"ExitBtn", K::Button, 45, 570, 52, 31, 45, 7, 0, 0, "ExitBtnClick", B});
  add({"LogoPanel", K::Pane, 0, 0, 0, 0, 0, 0, 0, 0, "", kHidden});
  add({"LogoImage", K::Image, 0, 0, 0, 0, 2, 0, 0, 0, "", kAlignClient});
  add({"MainTimer", K::Timer, 0, 0, 0, 0, 0, 0, 0, 0, "MainTimerTimer", 0});
  add({"Comm1", K::Serial, 0, 0, 0, 0, 0, 0, 0, 0, "Comm1ReceiveData", 0});
  return c;
}

}  // namespace

// The static is initialised once, on the first call, and is const afterwards, so row pointers
// handed out by FindControl stay valid while the program runs.
const std::vector<ControlSpec>& MainScreenControls() {
  static const std::vector<ControlSpec> controls = build_controls();
  return controls;
}

// A negative tag matches on the name alone and takes the first such row: "MonitorControl" without
// a tag gives the row with tag 1. Tag 0 is a real tag and must match.
const ControlSpec* FindControl(const std::string& name, int tag) {
  for (const ControlSpec& s : MainScreenControls())
    if (name == s.name && (tag < 0 || s.tag == tag)) return &s;
  return nullptr;
}

// One non-zero byte anywhere in MotionArea is enough to count as an area.
bool HasMotionArea(const CameraSettings& cam) {
  for (uint8_t v : cam.MotionArea)
    if (v != 0) return true;
  return false;
}

// has_area counts only while motion detection is on. Camera 5 gives 105 when it is off, 505 with
// an area and 605 without one.
int MonitorButtonPicture(int camera, bool motion_on, bool has_area) {
  if (!motion_on) return camera + 100;
  return camera + (has_area ? 500 : 600);
}

// A recording mode of 1, 2 or 3 wins over everything else, so camera 5 in mode 3 gives 305
// whatever its state. Otherwise a state other than 1 gives the plain 105, and the alarm pictures
// (705 with seconds set, 805 with zero) apply only in state 1.
int RecordButtonPicture(int camera, uint8_t mode, uint8_t camera_state, bool alarm_on, uint16_t alarm_seconds) {
  switch (mode) {
    case 1: return camera + 200;
    case 2: return camera + 400;
    case 3: return camera + 300;
    default: break;
  }
  if (camera_state != 1) return camera + 100;
  if (alarm_on) return camera + (alarm_seconds != 0 ? 700 : 800);
  return camera + 100;
}

// The number is stored before the caller has loaded anything, so a true result must be followed by
// the load; a repeat call returns false. Places start at 0, which makes any first non-zero picture
// count as a change. A place outside 1..16 is ignored.
bool ButtonPictureCache::Change(int place, int picture) {
  if (place < 1 || place > 16) return false;
  int& n = numbers_[size_t(place - 1)];
  if (n == picture) return false;
  n = picture;
  return true;
}

// The result is collected in r and moved to out only on success, so a false return leaves out
// untouched. Surplus values are ignored, while a missing value, a wrong kind or an unknown
// conversion fails.
bool FormatText(const std::string& text, const std::vector<FormatArg>& args, std::string* out) {
  std::string r;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      r += text[i];
      continue;
    }
    // Steps past the percent sign; a text that ends right after one is refused.
    if (++i >= text.size()) return false;
    if (text[i] == '%') {
      r += '%';
      continue;
    }
    // [-][width][.precision] then the kind.
    bool left = false;
    if (text[i] == '-') {
      left = true;
      ++i;
    }
    // A precision of -1 means none was given. Both digit loops stop once their limit is reached,
    // which keeps the int from overflowing, and the check below then refuses the oversized number.
    int width = 0, prec = -1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && width < 1000) width = width * 10 + (text[i++] - '0');
    if (i < text.size() && text[i] == '.') {
      prec = 0;
      ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && prec < 100) prec = prec * 10 + (text[i++] - '0');
    }
    if (i >= text.size() || next >= args.size() || width >= 1000 || prec >= 100) return false;
    const FormatArg& a = args[next++];
    char buf[256];
    const char k = text[i];
    if (k == 'd') {
      if (a.kind != FormatArg::Int) return false;
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value));
    } else if (k == 'f' || k == 'n' || k == 'g') {
      if (a.kind != FormatArg::Float) return false;
      // Without a precision, g gets 15 significant digits and the others get 2 decimals.
      std::snprintf(buf, sizeof buf, k == 'g' ? "%.*g" : "%.*f", prec < 0 ? (k == 'g' ? 15 : 2) : prec, a.value);
    } else {
      return false;
    }
    std::string piece = buf;
    // Width only pads and never cuts: "%8.1f" with 931.5 gives three spaces before the number, and
    // "%-8.1f" puts them after it.
    if (int(piece.size()) < width) piece = left ? piece + std::string(size_t(width) - piece.size(), ' ')
                                               : std::string(size_t(width) - piece.size(), ' ') + piece;
    r += piece;
  }
  *out = std::move(r);
  return true;
}

bool DiskUseLabel::ShowDiskUse(int percent, bool force, const DiskSizes& sizes, const std::string& text80,
                               DiskUseText* out) {
  // shown_ lets the first call through whatever the percentage, even one equal to last_'s starting
  // value. When this returns false, out is left as it was.
  if (!force && shown_ && percent == last_) return false;
  shown_ = true;
  last_ = percent;
  out->caption = std::to_string(percent) + "%";
  out->hint.clear();
  // The order must match the conversions in text 80. A total of 2048 with 512 free passes 2.0,
  // 1.5, the given percentage and 0.5; the percentage is not worked out from the sizes.
  const std::vector<FormatArg> args = {{FormatArg::Float, sizes.total / 1024.0},
                                       {FormatArg::Float, (sizes.total - sizes.free_space) / 1024.0},
                                       {FormatArg::Int, double(percent)},
                                       {FormatArg::Float, sizes.free_space / 1024.0}};
  // A text that does not fit the values costs only the hint; the caption stands and the call still
  // returns true.
  if (!FormatText(text80, args, &out->hint)) out->hint.clear();
  return true;
}

// Fields are padded with zeros, so 7 March 2024 at 9:05 gives "2024-03-07", the carriage return
// and "09:05:00".
std::string ClockCaption(int year, int month, int day, int hour, int minute, int second) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d\r%02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

}  // namespace rec
