// The recorder's main screen as data: every control that the screen builder
// creates, in creation order, with its place, picture, hint, group, tag and
// handler; and the small rules that keep the channel buttons current (their
// pictures by camera, page and state, and the cache that loads a picture
// only when its number changes), and the disk use label. Plain C++: the
// widgets in recstation/gui/ follow this table.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recstation/state/config.h"

namespace rec {

enum class ControlKind { Image, Label, Button, PopupMenu, ImageList, Pane, Timer, Serial };

// Flags of a control row.
enum ControlFlag : uint32_t {
  kToggle = 1u << 0,       // AllowAllUp on: stays down until pressed again
  kClearGlyph = 1u << 1,   // glyph transparent colour $4242
  kTransparent = 1u << 2,  // Transparent on
  kBoldFont = 1u << 3,
  kToolBar = 1u << 4,      // one of the tool-bar group
  kNoChangeColorOff = 1u << 5,  // DisableChangeColor off
  kGlyphBottom = 1u << 6,  // glyph at the bottom (layout 3), Margin 7
  kOneGlyph = 1u << 7,     // NumGlyphs 1
  kHidden = 1u << 8,       // created hidden
  kAlignClient = 1u << 9,  // aligned to the whole window
  kCaptionText = 1u << 10, // the text number is the caption, not the hint
};

struct ControlSpec {
  const char* name;
  ControlKind kind;
  int left, top, width, height;  // width/height 0: automatic
  int picture;                   // bitmap number, 0: none (or set later)
  int text;                      // hint (or caption with kCaptionText), 0: none
  int group;                     // GroupIndex, 0: none
  int tag;
  const char* handler;           // "" when none
  uint32_t flags;
};

// Every control of the main screen in creation order (the 64 panes and the
// 9 mode, 16 monitor and 16 record buttons each expanded).
const std::vector<ControlSpec>& MainScreenControls();
// The row of a named control (with its tag where several share a name);
// nullptr when there is none.
const ControlSpec* FindControl(const std::string& name, int tag = -1);

// Places of the channel buttons (i = 1..16) and mode buttons (i = 1..9).
inline int MonitorButtonLeft(int i) { return 906 + 25 * ((i - 1) % 4); }
inline int MonitorButtonTop(int i) { return 168 + 26 * ((i - 1) / 4); }
inline int RecordButtonLeft(int i) { return 908 + 25 * ((i - 1) % 4); }
inline int RecordButtonTop(int i) { return 352 + 26 * ((i - 1) / 4); }
inline int ModeButtonLeft(int i) { return 435 + 47 * (i - 1); }

// Button i of page p stands for camera 16 p + i.
inline int PageOfCamera(int camera) { return (camera - 1) / 16; }
inline int PlaceOfCamera(int camera) { return (camera - 1) % 16 + 1; }

bool HasMotionArea(const CameraSettings& cam);
// The monitor button's picture: camera + 100 with motion detection off;
// with it on, camera + 500 when a motion area is set, else camera + 600.
int MonitorButtonPicture(int camera, bool motion_on, bool has_area);
// The record button's picture by the camera's recording mode (1 alarm or
// motion, 2 manual, 3 schedule, 0 none), its CameraState and alarm settings.
int RecordButtonPicture(int camera, uint8_t mode, uint8_t camera_state, bool alarm_on, uint16_t alarm_seconds);

// The number last loaded into each of 16 button places; a picture is loaded
// only when its number differs.
class ButtonPictureCache {
 public:
  // True when the place must load the picture (and remembers it).
  bool Change(int place, int picture);
  int at(int place) const { return (place >= 1 && place <= 16) ? numbers_[size_t(place - 1)] : 0; }

 private:
  std::array<int, 16> numbers_{};
};

// What the disk use label shows.
struct DiskUseText {
  std::string caption;
  std::string hint;
};
struct DiskSizes {
  double total = 0;  // of the recording drives, as the disk check keeps them
  double free_space = 0;
};
class DiskUseLabel {
 public:
  // False (nothing to change) when force is off and the percentage equals the
  // one shown last; else the caption "<percent>%" and the hint, text 80
  // formatted with total / 1024, used / 1024, the percentage and free / 1024.
  bool ShowDiskUse(int percent, bool force, const DiskSizes& sizes, const std::string& text80, DiskUseText* out);

 private:
  int last_ = -1;
  bool shown_ = false;
};

// Formats text the way the recorder's message texts are written: %d, %f
// (%.Nf), %s and %% take the values in order. Empty when the text asks for
// more values or another kind than given (the caller then shows nothing).
struct FormatArg {
  enum Kind { Int, Float } kind;
  double value;
};
bool FormatText(const std::string& text, const std::vector<FormatArg>& args, std::string* out);

// The clock label's caption: "yyyy-MM-dd", a carriage return, "hh:mm:ss".
std::string ClockCaption(int year, int month, int day, int hour, int minute, int second);

}  // namespace rec
