/*
 * Works out where the panes of a layout sit and drives the screen through layout changes, camera
 * placing and full screen. The geometry functions turn a pane count and a 1-based index into a
 * rectangle; the assignment functions fill or copy pane words in the layout table. PaneLayouts
 * reads those words and MonitorMode from the DisplayPanes it was given by reference and turns them
 * into PaneHooks calls. Panes are placed before their cameras are shown, because placing computes
 * the rectangle that the picture is drawn in.
 */
#include "recstation/app/pane_layout.h"

#include <algorithm>
#include <vector>

namespace rec {

int SequenceButtonIndex() {
  for (int i = 1; i <= 9; ++i)
    if (PaneCounts[size_t(i)] == 0) return i;
  return 9;
}

// Panes 1..28 take the cells of the same number and panes 29..32 take cells 31..34. That leaves
// cells 29, 30, 35 and 36, a block of two by two at the right end of the last two rows, for the
// logo panel.
int Cell32(int pane) { return pane <= 28 ? pane : pane + 2; }

namespace {

struct Row {
  int left, top, width, height;
};

// The rows of the normal geometry that follow no formula.
constexpr Row kNormal6[6] = {{142, 18, 488, 412}, {634, 18, 242, 204}, {634, 226, 242, 204},
                             {142, 434, 242, 204}, {388, 434, 242, 204}, {634, 434, 242, 204}};
// These four divide the fourth quarter of the 4-pane grid, whose corner is at 142 + 370 = 512 and
// 38 + 292 = 330.
constexpr Row kNormal7Small[4] = {{512, 330, 182, 142}, {697, 330, 182, 142}, {512, 476, 182, 142}, {697, 476, 182, 142}};
// The large first pane spans three small ones and the two gaps of 4 between them: 3 * 180 + 8 =
// 548 wide and 3 * 152 + 8 = 464 high.
constexpr Row kNormal8[8] = {{144, 18, 548, 464}, {696, 18, 180, 152},  {696, 174, 180, 152}, {696, 330, 180, 152},
                             {144, 486, 180, 152}, {328, 486, 180, 152}, {512, 486, 180, 152}, {696, 486, 180, 152}};
// And of the full-screen geometry.
constexpr Row kFull6[6] = {{2, 2, 678, 508},   {685, 1, 336, 252},   {685, 257, 336, 252},
                           {2, 513, 336, 252}, {344, 513, 336, 252}, {685, 513, 336, 252}};
constexpr Row kFull7Small[4] = {{514, 386, 252, 188}, {770, 386, 252, 188}, {514, 578, 252, 188}, {770, 578, 252, 188}};
constexpr Row kFull8[8] = {{2, 2, 764, 572},   {770, 2, 252, 188},   {770, 194, 252, 188}, {770, 386, 252, 188},
                           {2, 578, 252, 188}, {258, 578, 252, 188}, {514, 578, 252, 188}, {770, 578, 252, 188}};

PaneGeometry client(const Row& r) { return {r.left, r.top, r.width, r.height, false}; }
PaneGeometry client(int l, int t, int w, int h) { return {l, t, w, h, false}; }

}  // namespace

// Pane k becomes the zero-based i, whose column is i modulo the columns and whose row is i divided
// by them. An index past the layout's panes leaves the switch by its break and ends in nullopt, as
// an unknown count does.
std::optional<PaneGeometry> NormalPaneGeometry(int n, int k) {
  if (k < 1) return std::nullopt;
  const int i = k - 1;
  switch (n) {
    case 1:
      if (k == 1) return client(158, 42, 704, 576);
      break;
    case 4:
      if (k <= 4) return client(142 + 370 * (i % 2), 38 + 292 * (i / 2), 366, 288);
      break;
    case 6:
      if (k <= 6) return client(kNormal6[i]);
      break;
    case 7:
      if (k <= 3) return client(142 + 370 * (i % 2), 38 + 292 * (i / 2), 366, 288);
      if (k <= 7) return client(kNormal7Small[k - 4]);
      break;
    case 8:
      if (k <= 8) return client(kNormal8[i]);
      break;
    case 9:
      // Pane 5 has i = 4, so column 1 and row 1, and sits at 142 + 246 = 388, 18 + 208 = 226.
      if (k <= 9) return client(142 + 246 * (i % 3), 18 + 208 * (i / 3), 242, 204);
      break;
    case 16:
      if (k <= 16) return client(144 + 184 * (i % 4), 18 + 156 * (i / 4), 180, 152);
      break;
    case 32:
      // The panel covers the four cells that Cell32 skips: cell 29 starts at 142 + 4 * 123 = 634
      // and 18 + 4 * 104 = 434, and two cells with their gap measure 123 + 120 = 243 by 104 + 100
      // = 204. Index 33 must be tested here, since the k <= 32 branch below would refuse it.
      if (k == kLogoPaneIndex) return client(634, 434, 243, 204);
      if (k <= 32) {
        const int c = Cell32(k) - 1;
        return client(142 + 123 * (c % 6), 18 + 104 * (c / 6), 120, 100);
      }
      break;
  }
  return std::nullopt;
}

// Works as NormalPaneGeometry does, with the same split into formulas and tables, so an index
// valid in one is valid in the other.
std::optional<PaneGeometry> FullPaneGeometry(int n, int k) {
  if (k < 1) return std::nullopt;
  const int i = k - 1;
  switch (n) {
    case 1:
      if (k == 1) return client(2, 2, 1020, 764);
      break;
    case 4:
      if (k <= 4) return client(2 + 512 * (i % 2), 2 + 384 * (i / 2), 508, 380);
      break;
    case 6:
      if (k <= 6) return client(kFull6[i]);
      break;
    case 7:
      if (k <= 3) return client(2 + 512 * (i % 2), 2 + 384 * (i / 2), 508, 380);
      if (k <= 7) return client(kFull7Small[k - 4]);
      break;
    case 8:
      if (k <= 8) return client(kFull8[i]);
      break;
    case 9:
      if (k <= 9) return client(2 + 342 * (i % 3), 1 + 256 * (i / 3), 336, 252);
      break;
    case 16:
      if (k <= 16) return client(2 + 256 * (i % 4), 2 + 192 * (i / 4), 252, 188);
      break;
    case 32:
      // Outer sizes, border included.
      if (k == kLogoPaneIndex) return PaneGeometry{683, 512, 341, 257, true};
      if (k <= 32) {
        const int c = Cell32(k) - 1;
        // Cells adjoin without a gap because these sizes already include the border. Pane 29 takes
        // cell 31, so c = 30 and it starts the sixth row at 3, 640.
        return PaneGeometry{3 + 170 * (c % 6), 128 * (c / 6), 170, 128, true};
      }
      break;
  }
  return std::nullopt;
}

namespace {
// Rounds a non-negative value up to a multiple of 4: 6 gives 9 - 1 = 8, and 8 gives 11 - 3 = 8.
int up_to_4(int v) { return v + 3 - (v + 3) % 4; }
}  // namespace

DisplayRect ComputeDisplayRect(int cw, int ch, uint16_t eddy_angle, bool stretch) {
  DisplayRect r;
  // A pane with no width has no upright strip to compute (the division by
  // its width would fault); its picture is the whole (empty) client area.
  if (eddy_angle == 90 && !stretch && cw > 0) {
    // The strip has the pane's proportions turned on their side, so its width is to ch as ch is to
    // cw. A 366 x 288 pane gives 82944 / 366 = 226, rounded up to 228; the left edge is (366 -
    // 228) / 2 = 69, rounded up to 72, and the right edge is 300.
    const int w = up_to_4(ch * ch / cw);
    const int x = up_to_4((cw - w) / 2);
    r = {x, 0, x + w, ch, w, ch};
  } else {
    r = {0, 0, cw, ch, cw, ch};
  }
  return r;
}

// The mask keeps a camera number from spilling into the show bit.
uint16_t MakePaneWord(int camera, bool show) {
  return uint16_t((camera & kPaneCameraBits) | (show ? kPaneShowBit : 0));
}

// Sorts the cameras into three groups, each in ascending camera number, and joins them into one
// list from which each layout takes as many words as it has panes. The same cameras therefore lead
// in the small and the large layouts.
PaneLayoutTable DefaultPaneAssignment(const std::function<uint8_t(int)>& camera_state) {
  std::vector<uint16_t> a, b, c;
  for (int cam = 1; cam <= kCameras; ++cam) {
    const uint8_t s = camera_state(cam);
    if (s == 1 || s == 5)
      a.push_back(MakePaneWord(cam, true));
    else if (s == 4)
      b.push_back(MakePaneWord(cam, false));
    else
      c.push_back(MakePaneWord(cam, false));
  }
  std::vector<uint16_t> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  PaneLayoutTable t;
  t.single = all.empty() ? 0 : all.front();
  for (int m = 0; m < kMultiLayouts; ++m) {
    MultiPaneLayout& l = t.multi[size_t(m)];
    l.SelectedPane = 1;
    // The multi-pane table starts at mode 2, so entry m belongs to mode m + 2.
    const int n = PaneCount(m + 2);
    for (int k = 0; k < n && k < int(all.size()); ++k) l.words[size_t(k)] = all[size_t(k)];
  }
  return t;
}

// Empty and logo panes get an entry too, with the flag false. The list thus has one entry per
// pane, which is the length TakeKeptPaneWords insists on when the words come back.
std::vector<PaneEntry> KeptPaneEntries(DisplayPanes& panes, const std::function<bool(int)>& shown) {
  std::vector<PaneEntry> out;
  for (uint16_t w : panes.words(panes.MonitorMode)) {
    const int camera = PaneCamera(w);
    out.push_back({w, camera != 0 && shown(camera)});
  }
  return out;
}

bool TakeKeptPaneWords(DisplayPanes& panes, int mode, const std::vector<uint16_t>& words) {
  std::span<uint16_t> w = panes.words(mode);
  // An empty span means that the mode is no layout; without this test an empty list would match it
  // and count as taken.
  if (w.empty() || w.size() != words.size()) return false;
  std::copy(words.begin(), words.end(), w.begin());
  return true;
}

void LogoInBiggerLayouts(PaneLayoutTable& table, int counted) {
  for (int mode = 3; mode <= 7; ++mode) {  // 6, 7, 8, 9 and 16 panes
    const int n = PaneCount(mode);
    // Replaces whatever camera the last pane held. With 8 cameras counted, the 9- and 16-pane
    // layouts get the logo and the 8-pane layout keeps its camera.
    if (counted < n) table.multi[size_t(mode - 2)].words[size_t(n - 1)] = kLogoPaneWord;
  }
}

void PaneLayouts::ApplyLayout(int mode) {
  const int n = PaneCount(mode);
  if (n == 0) return;
  // The 32-pane layout has its logo beside the 32 panes, not in a pane word, so the loop below
  // would not place it.
  if (n == 32) {
    hooks_.PlacePane(kLogoPaneWord, 32, kLogoPaneIndex, false);
    hooks_.SetPaneVisible(kLogoPaneWord, 2);
  }
  std::span<uint16_t> w = panes_.words(mode);
  for (int k = 1; k <= n; ++k) {
    const uint16_t word = w[size_t(k - 1)];
    const int code = word & kPaneCameraBits;
    if (const int cam = PaneCamera(word)) {
      hooks_.PlacePane(cam, n, k, false);
      // Both codes make the pane visible; 1 is kept for a camera in state 1 whose word has the
      // show bit. Empty panes are neither placed nor made visible.
      hooks_.SetPaneVisible(cam, (hooks_.CameraState(cam) == 1 && (word & kPaneShowBit)) ? 1 : 2);
    } else if (code == kLogoPaneWord) {
      hooks_.PlacePane(kLogoPaneWord, n, k, false);
      hooks_.SetPaneVisible(kLogoPaneWord, 2);
    }
  }
}

// Either mode may be 0, which leaves its list empty: with no new layout each shown camera of the
// old one is hidden, and with no old layout nothing is.
void PaneLayouts::ChangeLayout(int new_mode, int old_mode) {
  std::vector<uint16_t> old_list, new_list;
  if (old_mode >= 1 && old_mode <= 8)
    for (uint16_t w : panes_.words(old_mode))
      if (const int cam = PaneCamera(w); cam && hooks_.Shown(cam)) old_list.push_back(w);
  if (new_mode >= 1 && new_mode <= 8)
    for (uint16_t w : panes_.words(new_mode))
      if (const int cam = PaneCamera(w); cam && hooks_.CameraState(cam) == 1) new_list.push_back(w);
  // Set before the hide and show calls, so that a hook reading MonitorMode finds the new mode.
  panes_.MonitorMode = uint8_t(new_mode);
  for (uint16_t o : old_list) {
    bool stays = false;
    for (uint16_t n : new_list)
      if (PaneCamera(n) == PaneCamera(o) && (n & kPaneShowBit)) stays = true;
    if (!stays) hooks_.HideCamera(PaneCamera(o));
  }
  // A camera that stayed is shown again as well, since its pane may have another place and size in
  // the new layout.
  for (uint16_t n : new_list)
    if (n & kPaneShowBit) hooks_.ShowCamera(PaneCamera(n));
}

void PaneLayouts::ChooseLayout(int mode) {
  if (PaneCount(mode) == 0) return;
  const int old = panes_.MonitorMode;
  // The button of the current layout turns it off: MonitorMode becomes 0 and the logo panel
  // returns.
  if (old == mode) {
    hooks_.HideAllPanes();
    ChangeLayout(0, old);
    hooks_.ShowLogoPanel();
  } else {
    // With no layout on, the logo panel is what has to go; otherwise it is the old layout's panes.
    if (old == 0)
      hooks_.HideLogoPanel();
    else
      hooks_.HideAllPanes();
    ApplyLayout(mode);
    ChangeLayout(mode, old);
  }
  hooks_.LayoutChanged();
}

bool PaneLayouts::PlaceCamera(int camera) {
  const int mode = panes_.MonitorMode;
  const int n = PaneCount(mode);
  if (n == 0) return false;
  // The qualified name reaches the free function, which the member of the same name would hide. It
  // has already changed the pane words when it returns; the rest only makes the screen follow.
  const PlaceOutcome out = rec::PlaceCamera(panes_, camera, [this](int c) { return hooks_.Shown(c); });
  if (out.target == 0) return false;
  if (out.moved_to != 0 && (out.moved_camera != 0 || out.moved_logo)) {
    // The target's camera takes the placed camera's old pane; a shown one is
    // shown again so that its picture follows.
    const int moved = out.moved_logo ? int(kLogoPaneWord) : out.moved_camera;
    hooks_.PlacePane(moved, n, out.moved_to, full_screen_);
    if (out.moved_camera != 0 && hooks_.Shown(out.moved_camera)) {
      hooks_.HideCamera(out.moved_camera);
      hooks_.ShowCamera(out.moved_camera);
    }
  }
  // The logo has no channel picture, so hiding its panel is enough, while a displaced camera must
  // also be taken off the channel display.
  if (out.displaced == kLogoPaneWord) {
    hooks_.SetPaneVisible(kLogoPaneWord, 3);
  } else if (out.displaced != 0) {
    hooks_.SetPaneVisible(out.displaced, 3);
    hooks_.HideCamera(out.displaced);
  }
  if (!out.kept_pane) hooks_.PlacePane(camera, n, out.target, full_screen_);
  hooks_.SetPaneVisible(camera, 1);
  return true;
}

// Moves the current layout's panes to the other geometry without changing which are visible,
// unlike ApplyLayout.
void PaneLayouts::place_all(bool full) {
  const int mode = panes_.MonitorMode;
  const int n = PaneCount(mode);
  if (n == 0) return;
  if (n == 32) hooks_.PlacePane(kLogoPaneWord, 32, kLogoPaneIndex, full);
  std::span<uint16_t> w = panes_.words(mode);
  for (int k = 1; k <= n; ++k) {
    const uint16_t word = w[size_t(k - 1)];
    if (const int cam = PaneCamera(word))
      hooks_.PlacePane(cam, n, k, full);
    else if ((word & kPaneCameraBits) == kLogoPaneWord)
      hooks_.PlacePane(kLogoPaneWord, n, k, full);
  }
  // Runs after the placing loop, so each picture is redrawn at its pane's new rectangle.
  for (uint16_t word : w)
    if (const int cam = PaneCamera(word); cam && hooks_.Shown(cam)) hooks_.RedisplayCamera(cam);
}

// The flag is set even when no layout is on, and PlaceCamera passes it on with each pane it
// places.
void PaneLayouts::EnterFullScreen() {
  full_screen_ = true;
  hooks_.SetScreenControlsVisible(false);
  place_all(true);
}

void PaneLayouts::LeaveFullScreen() {
  full_screen_ = false;
  hooks_.SetScreenControlsVisible(true);
  place_all(false);
}

}  // namespace rec
