// The main window's arithmetic and text rules in plain C++: slider positions
// from the mouse, frame and time texts, recording spans, the timeline's bars
// and window, snapshot zoom and dragging, the save name, the picture layouts,
// the state texts of the play modes and the share names of a remote
// recorder. The window calls these; tests check them without a display.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reeldesk {

// The nearest integer, halves going to the even neighbour.
int64_t Nearest(double x);

// ---- sliders ----
// Position of the position slider Mousebar1 after a mouse-up at x on a
// slider w pixels wide whose range is 0..max (clamped to the range).
int32_t PositionFromMouse(int x, int w, int32_t max);
// Position of the speed slider RateTrackBar (1..11) after a mouse-up at x.
int RateFromMouse(int x, int w);

// ---- date-times ("yyyy-MM-dd HH:mm:ss") ----
// Seconds since 0001-01-01 of a date-time text (any separator in the date),
// nullopt when it is not one.
std::optional<int64_t> ParseStamp(std::string_view text);
std::string FormatStamp(int64_t seconds);       // "yyyy-MM-dd HH:mm:ss"
std::string FormatClock(int64_t seconds);       // "HH:mm:ss" of the time of day
// (frames + 1) / 25 seconds as "HH:mm:ss".
std::string FrameToTimeText(int64_t frames);
// The start of a recording from its path: the date folder (the eight
// characters before the last backslash) and the six digits after the name's
// event letter and hyphen; nullopt when the path is not a recording's.
std::optional<int64_t> RecordingStart(std::string_view path);
// CurrentTimeText: start + (frame + 1) / 25 seconds; empty without a file.
std::string CurrentTimeText(std::string_view path, int64_t frame);
// The date panel's text for a time "yyyy-MM-dd HH:mm:ss": "yyyy/MM/dd", the
// day the time belongs to (a recording that crossed midnight shows its
// pictures of the next day with that day's date).
std::string PanelDateText(std::string_view stamp);
// The caption strip text of a channel: with a current time
// "%5s%d. %s %s %s(s) %s %s", else "%5s%d. %s %s".
std::string ChannelCaptionText(int channel, std::string_view server, std::string_view camera,
                               int64_t total_frames, std::string_view current_time);
// Its end with a current time, " %s(s) %s %s" (the length, the date and the
// time); empty without one. A strip too narrow for the whole text keeps it.
std::string ChannelCaptionTail(int64_t total_frames, std::string_view current_time);

// ParseRecordTimes: the span of a recording from its path; the end wraps to
// the next day when its time is below the start's.
struct RecordSpan {
  int64_t start = 0, end = 0;  // seconds, as ParseStamp
  std::string start_text, end_text;
};
std::optional<RecordSpan> ParseRecordTimes(std::string_view path);
// Distance in frames (25 a second) from a to b.
int64_t FramesBetween(int64_t a_seconds, int64_t b_seconds);

// ---- play modes ----
struct ChannelChoice {
  bool remote = false;
  int channel = 1;
  bool selected = false;
  std::string host, server, camera, date;
};
// Play_Term_Str_Return: seven fields each followed by "^"; empty server,
// camera and date read "No".
std::string StateText(const ChannelChoice& c);
// Field n (1..7) of a state text: between the (n-1)-th and the n-th "^".
std::string StateField(std::string_view text, int n);

// ---- timeline ----
inline constexpr uint32_t kColorAlarm = 0x0000FF, kColorPreAlarm = 0xFFFF00, kColorInstant = 0x00FFFF,
                          kColorSchedule = 0x00FF00, kColorOther = 0x808080;  // 0x00BBGGRR
uint32_t EventColor(char letter);
struct TimelineRow {
  int64_t start = 0;     // seconds
  int64_t duration = 0;  // seconds
  char letter = 'S';
};
struct TimelineBar {
  int x1 = 0, x2 = 0;
  uint32_t color = 0;
};
// The bars ShowFileStatusBar paints over an image `width` pixels wide for the
// window starting at `start` with `seconds_per_pixel`; a bar equal to the
// previous one is not painted again.
std::vector<TimelineBar> TimelineBars(const std::vector<TimelineRow>& rows, int64_t start, double seconds_per_pixel,
                                      int width);
// The cursor's left for a row starting at `row_start`.
int TimelineCursorLeft(int64_t row_start, int64_t start, double seconds_per_pixel, int width);
// The row a click at x selects: the first whose end is not before the time
// under the pointer; -1 when none.
int TimelineRowAt(const std::vector<TimelineRow>& rows, int x, int64_t start, double seconds_per_pixel);
struct TimeWindow {
  int64_t start = 0, end = 0;
  int zoom_count = 0;
  int64_t span() const { return end >= start ? end - start : start - end; }
};
// Magnify: the first press shows half the span centred on the current row
// (which starts at `row_start`), each further press the middle half.
// With `centre` every press centres on `row_start` as the first one does
// (a run of rows moved on to a recording since the window was centred).
TimeWindow Magnify(TimeWindow w, int64_t row_start, bool centre = false);
// Shift by a tenth of the span, left (earlier) or right.
TimeWindow ShiftWindow(TimeWindow w, bool right);
// The accepted event letters in the order A, R, S, P of the pressed buttons.
std::string EventFilterOf(bool alarm, bool prealarm, bool instant, bool schedule);

// ---- snapshots ----
inline constexpr double kZoomMax = 6.5;
double ZoomInStep(double f);   // + 0.5, at most 6.5
double ZoomOutStep(double f);  // - 0.5, at least 1.0
double ZoomOfMenuItem(int tag);  // 0.5 + 0.5 x tag
struct ImageRect {
  int left = 0, top = 0, width = 0, height = 0;
};
// Centred in a container: (container - image) / 2 toward zero.
ImageRect CentreIn(int cw, int ch, int w, int h);
// Dragging: whether the image can move and where it goes (clamped).
ImageRect DragImage(const ImageRect& at_down, int x0, int y0, int x, int y, int cw, int ch);
// Zoom by a click at (x, y): the point under the pointer stays put when the
// image is larger than the container both ways, else the image is centred.
ImageRect ZoomAtPoint(const ImageRect& img, int new_w, int new_h, int x, int y, int cw, int ch);
// The suggested save name: camera + "-" + MMDDYY + "-" + hhmmss + ".bmp",
// from the date panel (yyyy/mm/dd) and the time panel (HH:mm:ss).
std::string SnapshotSaveName(std::string_view camera, std::string_view date_panel, std::string_view time_panel);
// The name a saved copy gets: the chosen name with its extension set to ".bmp".
std::string WithBmpExtension(std::string_view chosen);
// The picture size a channel shows: the source's (352 x 288 when it has none),
// capped to 352 x 288 in the four-channel layouts when wider than 384 or
// taller than 288 (unless `keep_own` as the stand-alone build does).
void PictureSize(int src_w, int src_h, bool four_channels, bool keep_own, int& w, int& h);

// ---- layouts ----
struct PanelRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const PanelRect&) const = default;
};
// Mode 1 (SingleSize): the picture w x h times zoom, centred, 10 below the middle.
PanelRect SingleSize(int area_w, int area_h, int w, int h, double zoom);
// Entering mode 1 (SingleLayout): 352 x 288 times zoom, 14 below the middle.
PanelRect SingleLayout(int area_w, int area_h, double zoom);
// Channel 1..4 in the four-channel layouts.
PanelRect FourChannelRect(int area_w, int area_h, int w, int h, int channel);
// Channel 1..4 in full screen (mode 1: the whole screen).
PanelRect FullScreenRect(int screen_w, int screen_h, int channel, bool single);
// The caption strip above a panel: 18 high.
PanelRect CaptionStrip(const PanelRect& panel);
// The window zoom after a left click on the single picture: 0.5 -> 1.0 -> 1.5 -> 2.0 -> 0.5.
double NextWindowZoom(double zoom);

// ---- remote recorders ----
// A share that holds a recorder's recordings: "VQL-VIDEO" (drive C) or
// "VQL-VIDEO" followed by D to Z.
bool IsRecordingShare(std::string_view share);
// The recent-server combo: moves or appends a name, keeping at most ten.
void AddPcName(std::vector<std::string>& items, const std::string& name);

// ---- check and repair ----
// A provisional name: 12 characters, "*.avi", first letter P, R, S or A.
bool IsProvisionalName(std::string_view name);
// The final name of a provisional recording of n frames: end time and count
// inserted after the 8th character, the count with at least five digits, as
// the recorder names its own recordings (a count above 99,999 keeps all its
// digits: the name tells the true count). Empty when the name holds no start
// time (its 3rd to 8th characters are not all digits).
std::string FinalRecordingName(std::string_view provisional, int64_t frames);

}  // namespace reeldesk
