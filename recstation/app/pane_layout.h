// The display panes' layouts: the pane counts of the nine mode buttons, the
// normal and full-screen geometry of every layout, the picture rectangle
// inside a pane, the default assignment of cameras to panes, and the steps of
// applying a layout, changing from one layout to another, placing a camera
// and full screen. The pane windows themselves are the screen's; it performs
// these steps through PaneHooks. Everything runs on the main thread.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "recstation/app/pane_table.h"
#include "recstation/state/config.h"

namespace rec {

// Panes of the mode buttons 1..9 (entry 9, 0 panes, is the sequencing button).
inline constexpr const std::array<uint8_t, 10>& PaneCounts = kPaneCounts;
// The first mode-button index whose entry is 0 (9).
int SequenceButtonIndex();
// The pane index of the logo panel in the 32-pane layout's geometry.
inline constexpr int kLogoPaneIndex = 33;

// A pane's place: Left and Top of its outer corner, and its client size
// (outer = false, the sunken border comes on top) or its outer size.
struct PaneGeometry {
  int left = 0, top = 0, width = 0, height = 0;
  bool outer = false;
  bool operator==(const PaneGeometry&) const = default;
};
// Pane index 1..N of an N-pane layout (33 for the logo panel of 32); nullopt
// for a count or index outside the tables.
std::optional<PaneGeometry> NormalPaneGeometry(int panes, int index);
std::optional<PaneGeometry> FullPaneGeometry(int panes, int index);
// The cell of the 6 x 6 grid that pane k of the 32-pane layout occupies.
int Cell32(int pane);

struct DisplayRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // DispRect in the pane's client area
  int DispWidth = 0, DispHeight = 0;
  bool operator==(const DisplayRect&) const = default;
};
// The picture rectangle in a pane's client area: a camera turned by 90 that
// keeps its shape gets a centred upright strip (width and left on multiples
// of 4); any other picture fills the pane.
DisplayRect ComputeDisplayRect(int client_width, int client_height, uint16_t eddy_angle, bool stretch);

uint16_t MakePaneWord(int camera, bool show);

// The assignment at start-up: each layout's panes take the cameras by their
// CameraState, usable or card-absent ones first (with the show bit), then
// inactive ones, then the rest; the 1-pane layout the first of those.
PaneLayoutTable DefaultPaneAssignment(const std::function<uint8_t(int)>& camera_state);
// The kept pane words of a layout (read with the kept status) replace that
// layout's words; a list whose length is not the layout's pane count
// changes nothing. True when taken.
bool TakeKeptPaneWords(DisplayPanes& panes, int mode, const std::vector<uint16_t>& words);
// The current layout's pane words with their shown flags (shown(camera)),
// for the kept status.
std::vector<PaneEntry> KeptPaneEntries(DisplayPanes& panes, const std::function<bool(int)>& shown);
// Start-up counted fewer cameras than a 6-, 7-, 8-, 9- or 16-pane layout
// has panes: that layout's last pane shows the logo panel (255).
void LogoInBiggerLayouts(PaneLayoutTable& table, int counted);

// What the steps below ask of the screen and the channel display.
class PaneHooks {
 public:
  virtual ~PaneHooks() = default;
  // Sets a pane's place from the normal or full-screen geometry and computes
  // its picture rectangle; camera 255 is the logo panel.
  virtual void PlacePane(int camera, int panes, int index, bool full) = 0;
  // 1 or 2 makes the pane visible, 3 hides it (camera 255: the logo panel).
  virtual void SetPaneVisible(int camera, int code) = 0;
  virtual void HideAllPanes() = 0;
  virtual void ShowLogoPanel() = 0;
  virtual void HideLogoPanel() = 0;
  // Channel display: show (capture on demand, picture, monitor button), hide,
  // and show again at the pane's new rectangle with the zoom reset.
  virtual void ShowCamera(int camera) = 0;
  virtual void HideCamera(int camera) = 0;
  virtual void RedisplayCamera(int camera) = 0;
  virtual uint8_t CameraState(int camera) = 0;
  virtual bool Shown(int camera) = 0;
  // Full screen hides the screen's controls around the panes; leaving it
  // shows them again.
  virtual void SetScreenControlsVisible(bool visible) = 0;
  // The layout changed (the kept status is saved then).
  virtual void LayoutChanged() = 0;
};

class PaneLayouts {
 public:
  PaneLayouts(DisplayPanes& panes, PaneHooks& hooks) : panes_(panes), hooks_(hooks) {}

  // Places and shows every pane of a layout with the normal geometry.
  void ApplyLayout(int mode);
  // Hides the cameras that leave, sets MonitorMode, shows the flagged cameras
  // of the new layout.
  void ChangeLayout(int new_mode, int old_mode);
  // The mode buttons 1..8: another layout is turned on; the current one is
  // turned off (back to the logo panel).
  void ChooseLayout(int mode);
  // Puts a camera into a pane of the current layout and makes the pane
  // visible; false when nothing was placed (no layout, camera out of range).
  // The caller then shows the camera.
  bool PlaceCamera(int camera);
  void EnterFullScreen();
  void LeaveFullScreen();

  bool FullScreen() const { return full_screen_; }
  DisplayPanes& panes() { return panes_; }

 private:
  void place_all(bool full);
  DisplayPanes& panes_;
  PaneHooks& hooks_;
  bool full_screen_ = false;
};

}  // namespace rec
