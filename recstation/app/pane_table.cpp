/*
 * Holds the pane words of each layout and decides which pane a camera goes into. PlaceCamera looks
 * up the current layout's words through a span, so its writes land directly in the table, and it
 * returns what moved or was displaced for the caller to carry out on the screen. Mode 1 has its
 * own single word; modes 2..8 use the multi-pane entries at mode - 2.
 */
#include "recstation/app/pane_table.h"

#include "recstation/state/config.h"

namespace rec {

int PaneCount(int mode) { return (mode >= 1 && mode <= 8) ? kPaneCounts[size_t(mode)] : 0; }

int PaneCamera(uint16_t word) {
  const int c = word & kPaneCameraBits;
  return (c >= 1 && c <= kCameras) ? c : 0;
}

// The span points into this object's table and must not outlive it.
std::span<uint16_t> DisplayPanes::words(int mode) {
  if (mode == 1) return {&table.single, 1};
  if (mode < 2 || mode > 8) return {};
  return {table.multi[size_t(mode - 2)].words.data(), size_t(PaneCount(mode))};
}

int DisplayPanes::selected_pane(int mode) const {
  if (mode < 2 || mode > 8) return 0;
  const int s = table.multi[size_t(mode - 2)].SelectedPane;
  // A kept value that fits no pane of the layout selects the first.
  return (s >= 1 && s <= PaneCount(mode)) ? s : 1;
}

void DisplayPanes::set_selected_pane(int mode, int pane) {
  if (mode >= 2 && mode <= 8 && pane >= 1 && pane <= PaneCount(mode))
    table.multi[size_t(mode - 2)].SelectedPane = uint16_t(pane);
}

PlaceOutcome PlaceCamera(DisplayPanes& panes, int camera, const std::function<bool(int)>& shown) {
  PlaceOutcome out;
  const int mode = panes.MonitorMode;
  const int n = PaneCount(mode);
  if (n == 0 || camera < 1 || camera > kCameras) return out;
  std::span<uint16_t> w = panes.words(mode);
  const uint16_t placed = uint16_t(camera | kPaneShowBit);

  // One pane leaves nothing to select or swap: the new camera replaces what was there.
  if (n == 1) {
    const uint16_t before = w[0];
    w[0] = placed;
    out.target = 1;
    out.kept_pane = PaneCamera(before) == camera;
    if (!out.kept_pane && (PaneCamera(before) != 0 || (before & kPaneCameraBits) == kLogoPaneWord))
      out.displaced = uint16_t(before & kPaneCameraBits);
    return out;
  }

  const bool select = panes.DisplayTool == kSelectTool;
  int target;
  if (select) {
    target = panes.selected_pane(mode);
  } else {
    // The fallback pane: camera 6 in a 4-pane layout gives 5 % 4 + 1 = 2.
    target = (camera - 1) % n + 1;
    for (int k = 1; k <= n; ++k) {
      const int c = PaneCamera(w[size_t(k - 1)]);
      // Empty and logo panes give c = 0 and are passed over here.
      if (c != 0 && !shown(c)) {
        target = k;
        break;
      }
    }
  }
  const uint16_t target_word = w[size_t(target - 1)];
  const int target_code = target_word & kPaneCameraBits;
  uint16_t displaced = (PaneCamera(target_word) != 0 || target_code == kLogoPaneWord) ? uint16_t(target_code) : 0;

  int j = 0;
  for (int k = 1; k <= n; ++k)
    if (PaneCamera(w[size_t(k - 1)]) == camera) {
      j = k;
      break;
    }
  if (j != 0) {
    if (select) {
      // The target's word moves whole, its show bit included.
      if (j != target && displaced != 0) {
        // The target's camera takes the placed camera's old pane.
        w[size_t(j - 1)] = target_word;
        out.moved_camera = PaneCamera(target_word);
        out.moved_logo = target_code == kLogoPaneWord;
        out.moved_to = j;
      } else if (j != target) {
        // The target held neither camera nor logo, so the old pane is left empty; otherwise the
        // camera would sit in two panes.
        w[size_t(j - 1)] = 0;
      }
      out.kept_pane = j == target;
    } else {
      target = j;
      out.kept_pane = true;
    }
    // A camera already in the layout pushes nothing off the screen: the target's occupant was
    // swapped, or the camera kept its pane.
    displaced = 0;
  }
  w[size_t(target - 1)] = placed;
  out.target = target;
  if (displaced != camera) out.displaced = displaced;
  return out;
}

}  // namespace rec
