// The timeline of the selected channel and its time window: the bars of the
// grid's rows, magnify, shift, reset, the event filter, the start and end
// pickers and the click that selects a row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "reeldesk/app/playback_state.h"
#include "reeldesk/app/rules.h"

namespace reeldesk {

class TimelineControl {
 public:
  explicit TimelineControl(PlaybackState& s) : s_(s) {}

  int64_t TimelineStart() const;
  double SecondsPerPixel(int width) const;
  std::vector<TimelineRow> TimelineRows(int channel) const;
  void ZoomSpeedButtonClick();
  void ShiftTimeline(bool right);
  void ReSumeSpeedButtonClick();
  void SetEventFilter(bool alarm, bool prealarm, bool instant, bool schedule);
  void SetTimeWindow(const std::string& start, const std::string& end);
  void FileStatusImageMouseUp(int x, int width);
  // A start picker (start) or an end picker changed: the window's start
  // becomes date "yyyy-MM-dd" and time "HH:mm" at second 00, its end at 59.
  void PickerChange(bool start, const std::string& date, const std::string& time);
  // ClickRow_RecordDisp: the grid's current row becomes the selected file.
  void ClickRow(int channel);

 private:
  PlaybackState& s_;
};

}  // namespace reeldesk
