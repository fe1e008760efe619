/*
 * Computes the window's values from plain arguments: slider positions, time stamps, texts and
 * names, timeline bars, zoom and panel rectangles. No function keeps state between calls. Times
 * are whole seconds counted from 0001-01-01 00:00:00, and frames convert to seconds at 25 per
 * second. ParseStamp and FormatStamp are the two ends of that scale, and the other time functions
 * build on them or on the same day count. Pixel results go through Nearest, so they share one way
 * of rounding.
 */
#include "reeldesk/app/rules.h"

#include <algorithm>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

// 2.5 gives 2 and 3.5 gives 4. The cast is undefined for NaN or infinity, so callers rule out zero
// divisors first.
int64_t Nearest(double x) {
  // rint rounds halves to even in the default rounding mode.
  return int64_t(std::nearbyint(x));
}

// The inner term shifts x by -10 at the left edge, 0 in the middle and +10 at the right, so both
// ends can be reached before the very edge. With w 200 and max 1000, x 50 becomes 45 and gives
// 225, while x 0 gives -50, clamped to 0.
int32_t PositionFromMouse(int x, int w, int32_t max) {
  if (w <= 0 || max <= 0) return 0;
  const double v = (x + double(Nearest(x / (w / 20.0) - 10))) / w * max;
  return int32_t(std::clamp<int64_t>(Nearest(v), 0, max));
}

// Uses the same edge correction on the scale 1 to 11. The middle gives 0.5 * 11 + 0.5 = 6, which
// is also the answer for a strip without width.
int RateFromMouse(int x, int w) {
  if (w <= 0) return 6;
  const double v = (x + double(Nearest(x / (w / 20.0) - 10))) / w * 11 + 0.5;
  return int(std::clamp<int64_t>(Nearest(v), 1, 11));
}

namespace {
// Days from 0001-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day last, so January and February belong
  // to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days before the month, with March as 0: April gives 155 / 5 = 31 and May 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719162;  // shift so that 0001-01-01 is day 0
}
// Inverse of days_from_civil; the two shifts must stay matched, or parsed stamps would print as
// other dates.
void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468 - 719162;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2));
}
// Rounds down for negative values too: -1 over 25 gives -1, where plain division gives 0.
// FormatStamp needs this to keep the seconds of the day from 0 to 86399.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// std::stoi throws on text that is no number, so callers test with digits() first.
int num(std::string_view s) { return std::stoi(std::string(s)); }
}  // namespace

std::optional<int64_t> ParseStamp(std::string_view text) {
  auto t = ParseDateTimeText(text);
  if (!t) return std::nullopt;
  return days_from_civil(t->year, t->month, t->day) * 86400 + t->hour * 3600 + t->minute * 60 + t->second;
}

std::string FormatStamp(int64_t s) {
  const int64_t days = floor_div(s, 86400);
  const int64_t sec = s - days * 86400;
  int y, m, d;
  civil_from_days(days, y, m, d);
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, int(sec / 3600), int(sec / 60 % 60),
                int(sec % 60));
  return b;
}

// Cuts after the ten characters of the date and the space, which holds for years up to 9999.
std::string FormatClock(int64_t s) { return FormatStamp(s).substr(11); }

// The frame index starts at 0, so frame 24 completes the first second and shows 00:00:01. The
// clock wraps after 24 hours.
std::string FrameToTimeText(int64_t frames) { return FormatClock(floor_div(frames + 1, 25)); }

// The day is the eight digits before the last backslash, the time characters 3 to 8 of the file
// name: "A1093015.avi" starts at 09:30:15. Anything else gives nullopt.
std::optional<int64_t> RecordingStart(std::string_view path) {
  const size_t slash = path.find_last_of('\\');
  if (slash == std::string_view::npos || slash < 8) return std::nullopt;
  const std::string_view day = path.substr(slash - 8, 8), name = path.substr(slash + 1);
  if (name.size() < 8 || !digits(day) || !digits(name.substr(2, 6))) return std::nullopt;
  const std::string text = std::string(day.substr(0, 4)) + "-" + std::string(day.substr(4, 2)) + "-" +
                           std::string(day.substr(6, 2)) + " " + std::string(name.substr(2, 2)) + ":" +
                           std::string(name.substr(4, 2)) + ":" + std::string(name.substr(6, 2));
  return ParseStamp(text);
}

std::string CurrentTimeText(std::string_view path, int64_t frame) {
  if (path.empty()) return "";
  auto s = RecordingStart(path);
  if (!s) return "";
  return FormatStamp(*s + floor_div(frame + 1, 25));
}

std::string PanelDateText(std::string_view stamp) {
  std::string d(stamp.substr(0, 10));
  std::replace(d.begin(), d.end(), '-', '/');
  return d;
}

std::string ChannelCaptionTail(int64_t total, std::string_view now) {
  // The fixed offsets below need a whole "yyyy-mm-dd hh:mm:ss". The precisions bound each read, as
  // a string_view need not end in a zero byte.
  if (now.size() < 19) return "";
  char b[64];
  std::snprintf(b, sizeof b, " %ld(s) %.*s %.*s", long(Nearest(double(total) / 25.0)), 10, now.data(), 8,
                now.data() + 11);
  return b;
}

std::string ChannelCaptionText(int channel, std::string_view server, std::string_view camera, int64_t total,
                               std::string_view now) {
  // Names of any length: the text is put together whole, never cut off.
  char head[32];
  std::snprintf(head, sizeof head, "%5s%d. ", " ", channel);
  return head + std::string(server) + " " + std::string(camera) + ChannelCaptionTail(total, now);
}

std::optional<RecordSpan> ParseRecordTimes(std::string_view path) {
  // The day folder follows the second backslash from the right, the start time the third dash from
  // the right and the end time the second. A position below 1 means not found.
  const int b2 = PosNthFromRight(path, "\\", 2);
  const int d3 = PosNthFromRight(path, "-", 3), d2 = PosNthFromRight(path, "-", 2);
  if (b2 < 1 || d3 < 1 || d2 < 1) return std::nullopt;
  const std::string_view day = path.substr(size_t(b2), 8);
  const std::string_view st = path.substr(size_t(d3), 6), et = path.substr(size_t(d2), 6);
  if (day.size() != 8 || !digits(day) || st.size() != 6 || !digits(st) || et.size() != 6 || !digits(et))
    return std::nullopt;
  const int64_t base = days_from_civil(num(day.substr(0, 4)), num(day.substr(4, 2)), num(day.substr(6, 2))) * 86400;
  auto secs = [](std::string_view t) { return num(t.substr(0, 2)) * 3600 + num(t.substr(2, 2)) * 60 + num(t.substr(4, 2)); };
  RecordSpan s;
  s.start = base + secs(st);
  // An end before the start lies on the next day: 235500 to 000500 gives a span of 600 seconds.
  // Both texts are six digits, so comparing them as text is comparing times.
  s.end = base + secs(et) + (et < st ? 86400 : 0);
  s.start_text = FormatStamp(s.start);
  s.end_text = FormatStamp(s.end);
  return s;
}

int64_t FramesBetween(int64_t a, int64_t b) { return (b - a) * 25; }

// Seven fields, each closed by "^", the last one too, because StateField finds a field only by its
// closing mark. An empty host stays empty, while the three names after it become "No".
std::string StateText(const ChannelChoice& c) {
  auto or_no = [](const std::string& s) { return s.empty() ? std::string("No") : s; };
  return std::string(c.remote ? "1" : "0") + "^" + std::to_string(c.channel) + "^" + (c.selected ? "1" : "0") + "^" +
         c.host + "^" + or_no(c.server) + "^" + or_no(c.camera) + "^" + or_no(c.date) + "^";
}

// Fields count from 1, so n = 4 gives the host. A missing field and an empty one both give "".
std::string StateField(std::string_view text, int n) {
  size_t from = 0;
  for (int i = 1; i < n; ++i) {
    const size_t p = text.find('^', from);
    if (p == std::string_view::npos) return "";
    from = p + 1;
  }
  const size_t to = text.find('^', from);
  if (to == std::string_view::npos) return "";
  return std::string(text.substr(from, to - from));
}

uint32_t EventColor(char letter) {
  // The cast is needed because toupper is undefined for negative char values.
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'A': return kColorAlarm;
    case 'P': return kColorPreAlarm;
    case 'R': return kColorInstant;
    case 'S': return kColorSchedule;
    default: return kColorOther;
  }
}

std::vector<TimelineBar> TimelineBars(const std::vector<TimelineRow>& rows, int64_t start, double spp, int width) {
  std::vector<TimelineBar> out;
  if (spp == 0) return out;
  int px1 = -1, px2 = -1;
  uint32_t pcol = 0xFFFFFFFF;
  // Rows past the right edge are dropped, but nothing is clipped: a bar may begin below 0 or end
  // beyond width.
  for (const auto& r : rows) {
    int x1 = int(Nearest(double(r.start - start) / spp));
    int x2 = x1 + int(Nearest(double(r.duration) / spp));
    const uint32_t col = EventColor(r.letter);
    if (x1 > width) continue;
    // A bar narrower than 2 pixels is widened to 2. At 60 seconds per pixel a row of 30 seconds at
    // pixel 10 rounds to 10..10 and becomes 10..12; one ending exactly at width grows to the left
    // instead.
    if (x1 >= x2 - 1) {
      if (x2 == width) x1 = x2 - 2;
      else x2 = x1 + 2;
    }
    // A bar starting exactly at width would not be seen, so it moves 2 pixels left.
    if (x1 == width) {
      x1 -= 2;
      x2 -= 2;
    }
    // Only a repeat of the bar just added is skipped, so many short rows on one pixel cost one
    // bar.
    if (x1 == px1 && x2 == px2 && col == pcol) continue;
    out.push_back({x1, x2, col});
    px1 = x1, px2 = x2, pcol = col;
  }
  return out;
}

int TimelineCursorLeft(int64_t row_start, int64_t start, double spp, int width) {
  if (spp == 0) return 0;
  int left = int(Nearest(double(row_start - start) / spp)) - 2;
  if (left + 5 == width) left -= 2;
  return left;
}

// Finds the first row that ends at or after the clicked time, so rows must be in time order. A
// click in a gap picks the row after it; -1 means past the last row.
int TimelineRowAt(const std::vector<TimelineRow>& rows, int x, int64_t start, double spp) {
  const int64_t t = start + Nearest(x * spp);
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].start + rows[i].duration >= t) return int(i);
  return -1;
}

TimeWindow Magnify(TimeWindow w, int64_t row_start, bool centre) {
  // Taken before start changes, because both the shift and the new end rest on the old length.
  const int64_t span = w.span();
  int64_t shift;
  // The first zoom, or a centred one, puts row_start in the middle: span 3600 and row_start 10000
  // give 9100 to 10900. A later zoom keeps the middle of the window: that one becomes 9550 to
  // 10450.
  if (w.zoom_count <= 0 || centre) {
    shift = -span;
    w.start = row_start;
  } else {
    shift = span;
  }
  w.zoom_count += 1;
  // A shift this small would divide to 0, so the start is moved on by one second.
  if (shift >= -3 && shift <= 3) shift = 4;
  w.start += shift / 4;
  w.end = w.start + span / 2;
  return w;
}

TimeWindow ShiftWindow(TimeWindow w, bool right) {
  // A tenth in whole seconds: 3600 moves by 360, and a span under 10 stays where it is.
  const int64_t d = w.span() / 10;
  w.start += right ? d : -d;
  w.end += right ? d : -d;
  return w;
}

// The letters come out in the order A, R, S, P, which is not the order of the parameters.
std::string EventFilterOf(bool a, bool p, bool r, bool s) {
  std::string f;
  if (a) f += 'A';
  if (r) f += 'R';
  if (s) f += 'S';
  if (p) f += 'P';
  return f;
}

double ZoomInStep(double f) { return std::min(kZoomMax, f + 0.5); }
double ZoomOutStep(double f) { return std::max(1.0, f - 0.5); }
// Tag 1 gives 1.0 and tag 12 gives 6.5; tags outside are clamped.
double ZoomOfMenuItem(int tag) { return 0.5 + 0.5 * std::clamp(tag, 1, 12); }

ImageRect CentreIn(int cw, int ch, int w, int h) { return {(cw - w) / 2, (ch - h) / 2, w, h}; }

namespace {
// An image larger than the area may not show a gap at any edge. The limit of 0 comes last and
// wins, so a smaller image sits at the top left.
void clamp_image(ImageRect& r, int cw, int ch) {
  r.top = std::max(r.top, ch - r.height);
  r.left = std::max(r.left, cw - r.width);
  r.top = std::min(r.top, 0);
  r.left = std::min(r.left, 0);
}
}  // namespace

// d is the rectangle at the press at (x0, y0), so each move is measured from there and rounding
// does not add up. An image that fits in either direction is centred and cannot be dragged.
ImageRect DragImage(const ImageRect& d, int x0, int y0, int x, int y, int cw, int ch) {
  if (ch >= d.height || cw >= d.width) return CentreIn(cw, ch, d.width, d.height);
  ImageRect r = d;
  r.top = y - y0 + d.top;
  r.left = x - x0 + d.left;
  clamp_image(r, cw, ch);
  return r;
}

ImageRect ZoomAtPoint(const ImageRect& img, int nw, int nh, int x, int y, int cw, int ch) {
  if (!(nw > cw && nh > ch) || img.height == 0) return CentreIn(cw, ch, nw, nh);
  // The height ratio serves both axes, so nw and nh must keep the image's proportions. The image
  // point under (x, y) stays there: with left 0, x 100 and ratio 2, left becomes -100, before the
  // clamp.
  const double r = double(nh) / img.height;
  ImageRect out{int(Nearest(x - (x - img.left) * r)), int(Nearest(y - (y - img.top) * r)), nw, nh};
  clamp_image(out, cw, ch);
  return out;
}

std::string SnapshotSaveName(std::string_view camera, std::string_view date, std::string_view time) {
  std::string mmddyy, hhmmss;
  // Reorders yyyy-mm-dd to mmddyy; a shorter date leaves the part empty, but its dashes stay.
  if (date.size() >= 10) mmddyy = std::string(date.substr(5, 2)) + std::string(date.substr(8, 2)) + std::string(date.substr(2, 2));
  for (char c : time)
    if (c != ':') hhmmss += c;
  return std::string(camera) + "-" + mmddyy + "-" + hhmmss + ".bmp";
}

std::string WithBmpExtension(std::string_view chosen) {
  const size_t slash = chosen.find_last_of("\\/");
  const size_t dot = chosen.find_last_of('.');
  std::string base(chosen);
  // A dot in a folder name is no extension: "a.b\shot" becomes "a.b\shot.bmp".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) base.resize(dot);
  return base + ".bmp";
}

void PictureSize(int sw, int sh, bool four, bool keep_own, int& w, int& h) {
  w = 352, h = 288;
  if (sw < 1) return;
  w = sw, h = sh;
  // In four-channel view a picture over 384 by 288 is brought to 352 by 288, unless it is to keep
  // its own size.
  if (four && !keep_own && (sw > 384 || sh > 288)) w = 352, h = 288;
}

PanelRect SingleSize(int aw, int ah, int w, int h, double zoom) {
  PanelRect r;
  r.width = int(Nearest(w * zoom));
  r.height = int(Nearest(h * zoom));
  // Dividing by 2.0 keeps the half pixel for Nearest to round.
  r.top = int(Nearest((ah - r.height) / 2.0)) + 10;
  r.left = int(Nearest((aw - r.width) / 2.0));
  return r;
}

PanelRect SingleLayout(int aw, int ah, double zoom) {
  PanelRect r;
  r.width = int(Nearest(zoom * 352));
  r.height = int(Nearest(zoom * 288));
  r.top = int(Nearest((ah - r.height) / 2.0)) + 14;
  r.left = int(Nearest((aw - r.width) / 2.0));
  return r;
}

// Channels 1 and 2 form the upper row, 3 and 4 the lower. For an area of 800 by 700 and pictures
// of 352 by 288 the gaps are 32 and 57, so channel 4 lands at left 416, top 402.
PanelRect FourChannelRect(int aw, int ah, int w, int h, int channel) {
  const int r = (channel - 1) / 2, c = (channel - 1) % 2;
  PanelRect p;
  p.width = w, p.height = h;
  p.top = int(Nearest((ah - 2.0 * h - 10) / 2)) * (r + 1) + r * h;
  p.left = int(Nearest((aw - 2.0 * w) / 3)) * (c + 1) + c * w;
  return p;
}

PanelRect FullScreenRect(int sw, int sh, int channel, bool single) {
  if (single) return {0, 0, sw, sh};
  const int r = (channel - 1) / 2, c = (channel - 1) % 2;
  return {(sw / 2) * c, (sh / 2) * r, sw / 2, sh / 2};
}

// Lies directly above the panel, so its top is negative when the panel starts less than 18 pixels
// down.
PanelRect CaptionStrip(const PanelRect& p) { return {p.left, p.top - 18, p.width, 18}; }

double NextWindowZoom(double zoom) {
  // A switch needs whole numbers, hence the tenfold value. The steps run 0.5, 1, 1.5, 2 and back
  // to 0.5; other zooms stay as they are.
  switch (Nearest(zoom * 10)) {
    case 5: return 1.0;
    case 10: return 1.5;
    case 15: return 2.0;
    case 20: return 0.5;
    default: return zoom;
  }
}

bool IsRecordingShare(std::string_view share) {
  if (share.size() != 9 && share.size() != 10) return false;
  const std::string u = upper(share);
  if (u.find("VQL-VIDEO") == std::string::npos) return false;
  const char last = u.back();
  // The bare nine-letter name passes because it ends in O. "VQL-VIDEOC" is refused, as drive C is
  // shared without a letter.
  return last > 'C' && last <= 'Z';
}

void AddPcName(std::vector<std::string>& items, const std::string& name) {
  // Removing the name first means a known server moves to the end without pushing out the oldest.
  // The match respects case, and name must not refer into items, because erasing shifts the
  // elements.
  items.erase(std::remove(items.begin(), items.end(), name), items.end());
  if (items.size() > 9) items.erase(items.begin());
  items.push_back(name);
}

// Eight characters and ".avi" make 12; names from FinalRecordingName are longer and so no longer
// match.
bool IsProvisionalName(std::string_view name) {
  if (name.size() != 12 || !iequals(name.substr(8), ".avi")) return false;
  const char c = char(std::toupper(static_cast<unsigned char>(name[0])));
  return c == 'P' || c == 'R' || c == 'S' || c == 'A';
}

std::string FinalRecordingName(std::string_view prov, int64_t frames) {
  if (prov.size() < 8 || !digits(prov.substr(2, 6))) return "";
  const int start = num(prov.substr(2, 2)) * 3600 + num(prov.substr(4, 2)) * 60 + num(prov.substr(6, 2));
  // Wraps past midnight: "S1235950.avi" with 500 frames ends 20 seconds later and becomes
  // "S1235950-000010-00500.avi".
  const int64_t end = (start + frames / 25) % 86400;
  char b[32];
  std::snprintf(b, sizeof b, "-%02d%02d%02d-%05lld", int(end / 3600), int(end / 60 % 60), int(end % 60),
                static_cast<long long>(std::max<int64_t>(frames, 0)));
  return std::string(prov.substr(0, 8)) + b + std::string(prov.substr(8));
}

}  // namespace reeldesk
