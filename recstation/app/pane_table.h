// Which camera each display pane of each layout holds, and the placing of a
// camera into a pane of the current layout. Layouts (MonitorMode 1..8) have
// 1, 4, 6, 7, 8, 9, 16 and 32 panes; each remembers its own cameras. A pane
// word names its camera in bits 0..10 (1..64; 255 is the logo panel, 0 an
// empty pane) and carries the show bit in bit 15.
//
// Only the assignment lives here; the panes' windows, their geometry and the
// showing of pictures belong to the main screen, which acts on what
// PlaceCamera reports.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace rec {

inline constexpr uint16_t kPaneShowBit = 0x8000;
inline constexpr uint16_t kPaneCameraBits = 0x07FF;
inline constexpr uint16_t kLogoPaneWord = 255;
inline constexpr int kMultiLayouts = 7;  // 4, 6, 7, 8, 9, 16 and 32 panes
inline constexpr uint8_t kSelectTool = 1;

// Panes of a layout 1..8; 0 for any other mode.
int PaneCount(int mode);
// The camera 1..64 a word names, else 0 (empty pane, logo panel, junk).
int PaneCamera(uint16_t word);

struct MultiPaneLayout {
  uint16_t SelectedPane = 1;       // 1..N
  std::array<uint16_t, 32> words{};  // panes 1..N at [0..N-1]
};

struct PaneLayoutTable {
  uint16_t single = 0;  // the 1-pane layout
  std::array<MultiPaneLayout, kMultiLayouts> multi{};
};

struct DisplayPanes {
  uint8_t MonitorMode = 0;  // 0: no layout
  uint8_t DisplayTool = 5;  // 1 select pane
  PaneLayoutTable table;

  // The pane words of a layout (panes 1..N at [0..N-1]); empty for mode 0.
  std::span<uint16_t> words(int mode);
  // The layout's selected pane, corrected into 1..N; 0 for the 1-pane layout.
  int selected_pane(int mode) const;
  void set_selected_pane(int mode, int pane);
};

// What PlaceCamera did, for the screen to follow.
struct PlaceOutcome {
  int target = 0;            // the pane the camera sits in now; 0: nothing placed
  bool kept_pane = false;    // the camera was already in that pane
  uint16_t displaced = 0;    // camera (or 255, the logo panel) to take off the screen
  int moved_camera = 0;      // a displaced camera that moved into the camera's old pane
  int moved_to = 0;          // that pane
  bool moved_logo = false;   // the logo panel moved into that pane instead
};

// Puts a camera into a pane of the current layout with the show bit. In
// select mode (DisplayTool 1) the target is the selected pane, and a camera
// that sits in another pane swaps with the target's camera; otherwise the
// target is the first pane whose camera is not shown (else pane
// (camera - 1) mod N + 1), and a camera already in the layout keeps its pane.
// shown tells whether a camera is on screen now.
PlaceOutcome PlaceCamera(DisplayPanes& panes, int camera, const std::function<bool(int)>& shown);

}  // namespace rec
