/*
 * Keeps the selected channel's time window and turns clicks, zooms, shifts and picker changes into
 * a new list of recordings. The window is stored as two date-time texts in the shared search
 * state; the arithmetic is done in seconds and formatted back. Magnify, shift, filter and pickers
 * all end in SetTimeWindow, which stores the bounds and searches again, while the reset goes
 * straight to ResumeZoomInFile. A click leaves the window alone and only changes the current row.
 */
#include "reeldesk/app/timeline.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"
#include "platform/files.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

int64_t TimelineControl::TimelineStart() const { return ParseStamp(s_.search.timeline_start).value_or(0); }

// Gives 0 when the width is not positive or a bound does not parse, so nothing is divided by zero.
// A two-hour window on 720 pixels gives 7200 / 720 = 10 seconds per pixel.
double TimelineControl::SecondsPerPixel(int width) const {
  if (width <= 0) return 0;
  const auto s = ParseStamp(s_.search.timeline_start), e = ParseStamp(s_.search.timeline_end);
  if (!s || !e) return 0;
  return double(*e > *s ? *e - *s : *s - *e) / width;
}

std::vector<TimelineRow> TimelineControl::TimelineRows(int c) const {
  std::vector<TimelineRow> out;
  const auto& g = s_.search.ch[size_t(c)].grid;
  // Starts at 1 because grid row 0 is not a recording; the other methods also take 1 as the lowest
  // valid row.
  for (size_t i = 1; i < g.rows.size(); ++i) {
    const auto& r = g.rows[i];
    if (r[0].empty()) continue;
    auto s = ParseStamp(r[1]);
    if (!s || r[4].size() < 8) continue;
    // The size check above keeps all three substr calls in range. "01:02:03" gives 3600 + 120 + 3
    // = 3723 seconds.
    const int64_t d = std::stoi(r[4].substr(0, 2)) * 3600 + std::stoi(r[4].substr(3, 2)) * 60 + std::stoi(r[4].substr(6, 2));
    out.push_back({*s, d, r[0][0]});
  }
  return out;
}

void TimelineControl::ZoomSpeedButtonClick() {
  const int c = s_.SelectedChannel;
  if (!s_.TimelineValid() || !s_.search.ch[size_t(c)].grid.has_data()) return;
  TimeWindow w{TimelineStart(), ParseStamp(s_.search.timeline_end).value_or(0), s_.search.zoom_count};
  const auto& g = s_.search.ch[size_t(c)].grid;
  const int row = g.selected_row >= 1 ? g.selected_row : 1;
  // Once a run of rows has moved on to another recording, the window centres
  // on the recording that plays, not on the one it was centred on before.
  const auto playing = s_.RunMovedOn[size_t(c)] && s_.ChannelMultiFile[size_t(c)]
                           ? ParseRecordTimes(s_.unit.GetChannelFileName(c))
                           : std::nullopt;
  // Cleared once it has been read, so the next press narrows to the middle half again unless the
  // run has moved on in between.
  s_.RunMovedOn[size_t(c)] = false;
  if (playing) w = Magnify(w, playing->start, true);
  else w = Magnify(w, ParseStamp(g.rows[size_t(row)][1]).value_or(w.start));
  // Stored here because SetTimeWindow does not touch the count, and Magnify needs it to tell the
  // first press from later ones.
  s_.search.zoom_count = w.zoom_count;
  SetTimeWindow(FormatStamp(w.start), FormatStamp(w.end));
}

void TimelineControl::ShiftTimeline(bool right) {
  const int c = s_.SelectedChannel;
  if (!s_.TimelineValid() || !s_.search.ch[size_t(c)].grid.has_data()) return;
  // The 0 is only a filler: the returned count is dropped, so a shift leaves the stored zoom count
  // as it was. A window of 10:00 to 20:00 shifted right becomes 11:00 to 21:00.
  TimeWindow w = ShiftWindow({TimelineStart(), ParseStamp(s_.search.timeline_end).value_or(0), 0}, right);
  SetTimeWindow(FormatStamp(w.start), FormatStamp(w.end));
}

void TimelineControl::ReSumeSpeedButtonClick() {
  s_.search.ResumeZoomInFile(s_.SelectedChannel, true);
  s_.changed();
}

void TimelineControl::SetTimeWindow(const std::string& start, const std::string& end) {
  if (!s_.TimelineValid()) return;
  s_.search.timeline_start = start;
  s_.search.timeline_end = end;
  // The old rows are cleared before the search fills the grid for the new window.
  s_.search.ClearStringGridSig(s_.SelectedChannel);
  s_.search.FindRecordList(start, end, s_.SelectedChannel);
  s_.changed();
}

void TimelineControl::SetEventFilter(bool a, bool p, bool r, bool s) {
  if (!s_.TimelineValid()) return;
  // Set before SetTimeWindow, which repeats the search over unchanged bounds, so that this search
  // already runs with the new letters.
  s_.search.event_filter = EventFilterOf(a, p, r, s);
  SetTimeWindow(s_.search.timeline_start, s_.search.timeline_end);
}

void TimelineControl::FileStatusImageMouseUp(int x, int width) {
  const int c = s_.SelectedChannel;
  auto& g = s_.search.ch[size_t(c)].grid;
  if (!s_.TimelineValid() || !g.has_data()) return;
  const int i = TimelineRowAt(TimelineRows(c), x, TimelineStart(), SecondsPerPixel(width));
  if (i < 0) return;
  // Must be set before ClickRow, which works on the grid's current row.
  g.selected_row = i + 1;
  s_.RunMovedOn[size_t(c)] = false;  // the window centres on the row chosen now
  ClickRow(c);
  s_.changed();
}

void TimelineControl::PickerChange(bool start, const std::string& date, const std::string& time) {
  // Only the lengths are checked here. An end of "14:30" is stored as 14:30:59, so the chosen
  // minute belongs to the window as a whole.
  if (!s_.TimelineValid() || date.size() != 10 || time.size() != 5) return;
  if (start) SetTimeWindow(date + " " + time + ":00", s_.search.timeline_end);
  else SetTimeWindow(s_.search.timeline_start, date + " " + time + ":59");
}

void TimelineControl::ClickRow(int c) { s_.ClickRow_RecordDisp(c); }

}  // namespace reeldesk
