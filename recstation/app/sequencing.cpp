/*
 * Moves the panes of the current layout on to other cameras, one step for each notification.
 * SequenceTrigger decides on the timer when a step is due and posts a message; the handler of that
 * message runs Sequencer::SequenceStep. A step first collects one candidate per pane, by direct
 * search or from a prepared list, and only then changes the panes through the host.
 * BuildSequenceLists must run before stepping a multi-pane layout, since it sets both the kind and
 * the lists.
 */
#include "recstation/app/sequencing.h"

#include <algorithm>
#include <chrono>

#include "recstation/state/config.h"

namespace rec {

namespace {
// Cameras count from 1: four to a group, four groups to a page. Camera 7 is in group 1, place 3,
// page 0; camera 64 is in group 15, place 4, page 3.
int group_of(int c) { return (c - 1) / 4; }
int place_of(int c) { return (c - 1) % 4 + 1; }
int page_of(int c) { return (c - 1) / 16; }
}  // namespace

// Panes 2 to 4 are compared with the first pane only. Cameras 1, 5, 9, 13 lie in other groups of
// one page and give kind 1; 1, 2, 3, 4 share a group but differ in place and give kind 2. Cameras
// 1, 6, 11, 16 meet both tests, and kind 1 wins.
uint8_t SequenceKindOf(const std::array<int, 4>& p) {
  bool kind1 = true, kind2 = true;
  for (int i = 1; i < 4; ++i) {
    const bool same_page = page_of(p[size_t(i)]) == page_of(p[0]);
    kind1 = kind1 && same_page && group_of(p[size_t(i)]) != group_of(p[0]);
    kind2 = kind2 && same_page && place_of(p[size_t(i)]) != place_of(p[0]);
  }
  return kind1 ? 1 : kind2 ? 2 : 3;
}

// The range test comes first, so the host is never asked about a camera number outside 1 to
// kCameras.
bool Sequencer::eligible(int camera) {
  return camera >= 1 && camera <= kCameras && host_.CameraState(camera) == 1 && host_.Sequencing(camera);
}

void Sequencer::BuildSequenceLists() {
  std::span<uint16_t> four = panes_.words(2);
  std::array<int, 4> p{};
  for (size_t i = 0; i < 4; ++i) p[i] = four[i] & kPaneCameraBits;
  table_.SequenceKind = SequenceKindOf(p);

  for (int list = 0; list < kMultiLayouts; ++list) {
    // The 4-pane list is read only for kind 3; kinds 1 and 2 search directly, so its old content
    // does no harm.
    if (list == 0 && table_.SequenceKind != 3) continue;
    auto& l = table_.lists[size_t(list)];
    l.fill(0);
    std::array<bool, kCameras + 1> in{};
    size_t count = 0;
    auto add = [&](int c) {
      if (c == 0 || in[size_t(c)] || !eligible(c)) return;
      in[size_t(c)] = true;
      l[count++] = uint16_t(c);
    };
    // Cameras in the layout's panes come first, in pane order, then the remaining eligible ones in
    // ascending order. The marks in "in" keep a camera from being listed twice.
    for (uint16_t w : panes_.words(list + 2)) add(PaneCamera(w));
    for (int c = 1; c <= kCameras; ++c) add(c);
    table_.cursors[size_t(list)] = uint16_t(count);
  }
}

// For camera 6 the order is 7, 8, then 21 to 24, 37 to 40, 53 to 56, and last 5. Camera 6 itself
// is not tried, and 0 means the pane stays as it is.
int Sequencer::kind1_candidate(int c) {
  const int g = group_of(c), q = place_of(c), page = page_of(c);
  auto fit = [&](int cam) { return eligible(cam) && !host_.Shown(cam); };
  for (int k = q + 1; k <= 4; ++k)
    if (fit(g * 4 + k)) return g * 4 + k;
  // The group at the same position on the later pages, then the earlier ones.
  for (int other = page + 1; other <= 3; ++other)
    for (int k = 1; k <= 4; ++k)
      if (const int cam = (g + 4 * (other - page)) * 4 + k; fit(cam)) return cam;
  for (int other = 0; other < page; ++other)
    for (int k = 1; k <= 4; ++k)
      if (const int cam = (g + 4 * (other - page)) * 4 + k; fit(cam)) return cam;
  for (int k = 1; k < q; ++k)
    if (fit(g * 4 + k)) return g * 4 + k;
  return 0;
}

// Keeps the place and walks the groups: camera 6 tries 10, 14 and so on to 62, then 2, and at i =
// 16 itself.
int Sequencer::kind2_candidate(int c) {
  const int g = group_of(c), q = place_of(c);
  for (int i = 1; i <= 16; ++i) {
    const int cam = ((g + i) % 16) * 4 + q;  // groups g+1..15, then 0..g
    if (eligible(cam) && !host_.Shown(cam)) return cam;
  }
  return 0;
}

// Visits each position once, from behind the cursor round to the cursor, skipping empty ones. With
// five cameras, n = 4 and the cursor at 3 it takes positions 4, 5, 1, 2 and leaves the cursor at
// 2. If fewer than n are found, the remaining panes keep candidate 0.
void Sequencer::take_from_list(int list, int n, std::array<int, 33>& cand) {
  const auto& l = table_.lists[size_t(list)];
  uint16_t& cursor = table_.cursors[size_t(list)];
  const int start = cursor > 64 ? 64 : cursor;
  int taken = 0, last = 0;
  auto visit = [&](int pos) {
    if (taken < n && l[size_t(pos - 1)] != 0) {
      cand[size_t(++taken)] = l[size_t(pos - 1)];
      last = pos;
    }
  };
  for (int pos = start + 1; pos <= 64; ++pos) visit(pos);
  for (int pos = 1; pos <= start; ++pos) visit(pos);
  if (taken > 0) cursor = uint16_t(last);
}

void Sequencer::SequenceStep() {
  const int mode = panes_.MonitorMode;
  const int n = PaneCount(mode);
  if (n == 0) return;
  std::span<uint16_t> words = panes_.words(mode);
  std::array<int, 33> cand{};  // per pane 1..n; 0 none

  if (n == 1) {
    // The next camera after the pane's, wrapping from 64 to 1.
    const int c = words[0] & kPaneCameraBits;
    for (int cam = c + 1; cam <= kCameras && cand[1] == 0; ++cam)
      if (eligible(cam)) cand[1] = cam;
    for (int cam = 1; cam < std::min(c, kCameras + 1) && cand[1] == 0; ++cam)
      if (eligible(cam)) cand[1] = cam;
  } else if (mode == 2 && table_.SequenceKind != 3) {
    for (int k = 1; k <= 4; ++k) {
      const int c = PaneCamera(words[size_t(k - 1)]);
      if (c == 0) continue;
      cand[size_t(k)] = table_.SequenceKind == 1 ? kind1_candidate(c) : kind2_candidate(c);
    }
  } else {
    take_from_list(mode - 2, n, cand);
  }

  const uint8_t tool = panes_.DisplayTool;
  // Placing runs with the select tool whichever tool was active; the old one is put back after the
  // loop.
  panes_.DisplayTool = kSelectTool;
  int last = 0;
  for (int k = 1; k <= n; ++k) {
    const int cam = cand[size_t(k)];
    if (cam == 0) continue;
    last = cam;
    // MonitorCameraProc receives a camera but no pane, so the target pane has to be selected
    // first.
    panes_.set_selected_pane(mode, k);
    if (words[size_t(k - 1)] == uint16_t(cam | kPaneShowBit)) continue;
    host_.MonitorCameraProc(cam, true);
  }
  panes_.DisplayTool = tool;

  if (last != 0 && page_of(last) != host_.MonitorPage()) host_.RefreshMonitorPage(page_of(last));
}

bool SequenceTrigger::Due(plat::SteadyTime now, uint8_t dwell_time, bool dialog_open) {
  if (!down_ || dialog_open) return false;
  // The cast drops fractions: after 4.9 seconds a dwell time of 5 is not yet due. An open dialog
  // does not restart the wait, so an overdue step comes with the first call after it closes.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_).count() < int64_t(dwell_time)) return false;
  last_ = now;
  return true;
}

bool SequenceTrigger::Tick(plat::Hwnd main_window, uint8_t dwell_time, bool dialog_open) {
  if (!Due(plat::clock().monotonic(), dwell_time, dialog_open)) return false;
  plat::post_message(main_window, WM_RECORDER_NOTIFY, kNotifySequenceStep, 0);
  return true;
}

}  // namespace rec
