// The pane layouts without a display: both geometry tables, the picture
// rectangle, the default assignment, and the call sequences of applying and
// changing layouts, placing cameras and full screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recstation/app/pane_layout.h"

using rec::PaneGeometry;

namespace {

TEST(PaneCounts, NineModeButtonsAndTheSequencingButton) {
  const std::vector<int> want = {1, 4, 6, 7, 8, 9, 16, 32, 0};
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(rec::PaneCounts[size_t(i)], want[size_t(i - 1)]);
  EXPECT_EQ(rec::SequenceButtonIndex(), 9);
}

struct GeoRow {
  int panes, pane;
  PaneGeometry normal, full;
};

// Rows of both tables, written out as numbers.
const std::vector<GeoRow> kRows = {
    {1, 1, {158, 42, 704, 576}, {2, 2, 1020, 764}},
    {4, 1, {142, 38, 366, 288}, {2, 2, 508, 380}},
    {4, 2, {512, 38, 366, 288}, {514, 2, 508, 380}},
    {4, 4, {512, 330, 366, 288}, {514, 386, 508, 380}},
    {6, 1, {142, 18, 488, 412}, {2, 2, 678, 508}},
    {6, 2, {634, 18, 242, 204}, {685, 1, 336, 252}},
    {6, 3, {634, 226, 242, 204}, {685, 257, 336, 252}},
    {6, 4, {142, 434, 242, 204}, {2, 513, 336, 252}},
    {6, 5, {388, 434, 242, 204}, {344, 513, 336, 252}},
    {6, 6, {634, 434, 242, 204}, {685, 513, 336, 252}},
    {7, 3, {142, 330, 366, 288}, {2, 386, 508, 380}},
    {7, 4, {512, 330, 182, 142}, {514, 386, 252, 188}},
    {7, 5, {697, 330, 182, 142}, {770, 386, 252, 188}},
    {7, 6, {512, 476, 182, 142}, {514, 578, 252, 188}},
    {7, 7, {697, 476, 182, 142}, {770, 578, 252, 188}},
    {8, 1, {144, 18, 548, 464}, {2, 2, 764, 572}},
    {8, 3, {696, 174, 180, 152}, {770, 194, 252, 188}},
    {8, 4, {696, 330, 180, 152}, {770, 386, 252, 188}},
    {8, 5, {144, 486, 180, 152}, {2, 578, 252, 188}},
    {8, 8, {696, 486, 180, 152}, {770, 578, 252, 188}},
    {9, 1, {142, 18, 242, 204}, {2, 1, 336, 252}},
    {9, 9, {634, 434, 242, 204}, {686, 513, 336, 252}},
    {16, 1, {144, 18, 180, 152}, {2, 2, 252, 188}},
    {16, 16, {696, 486, 180, 152}, {770, 578, 252, 188}},
    {32, 1, {142, 18, 120, 100}, {3, 0, 170, 128, true}},
    {32, 28, {511, 434, 120, 100}, {513, 512, 170, 128, true}},
    {32, 29, {142, 538, 120, 100}, {3, 640, 170, 128, true}},  // cell 31
    {32, 32, {511, 538, 120, 100}, {513, 640, 170, 128, true}},
    {32, 33, {634, 434, 243, 204}, {683, 512, 341, 257, true}},  // the logo panel in cell 29
};

TEST(PaneGeometry, BothTablesRowByRow) {
  for (const GeoRow& r : kRows) {
    EXPECT_EQ(rec::NormalPaneGeometry(r.panes, r.pane), r.normal) << r.panes << "/" << r.pane;
    EXPECT_EQ(rec::FullPaneGeometry(r.panes, r.pane), r.full) << r.panes << "/" << r.pane;
  }
}

TEST(PaneGeometry, EveryLayoutCoversItsAreaAndNothingBeyond) {
  for (int mode = 1; mode <= 8; ++mode) {
    const int n = rec::PaneCount(mode);
    int minx = 9999, miny = 9999, maxx = 0, maxy = 0;
    for (int k = 1; k <= n; ++k) {
      auto g = rec::NormalPaneGeometry(n, k);
      ASSERT_TRUE(g) << n << "/" << k;
      auto f = rec::FullPaneGeometry(n, k);
      ASSERT_TRUE(f) << n << "/" << k;
      EXPECT_LE(f->left + f->width, 1024);
      EXPECT_LE(f->top + f->height, 768);
      minx = std::min(minx, g->left);
      miny = std::min(miny, g->top);
      maxx = std::max(maxx, g->left + g->width);
      maxy = std::max(maxy, g->top + g->height);
    }
    EXPECT_FALSE(rec::NormalPaneGeometry(n, n + 1) && n != 32) << n;  // 7 panes: no pane 8
    EXPECT_FALSE(rec::NormalPaneGeometry(n, 0));
    if (n == 1) {
      EXPECT_EQ(std::vector<int>({minx, miny, maxx, maxy}), std::vector<int>({158, 42, 862, 618}));
    } else if (n == 4 || n == 7) {
      EXPECT_EQ(std::vector<int>({minx, miny, maxx, maxy}), std::vector<int>({142, 38, n == 4 ? 878 : 879, 618})) << n;
    } else {
      EXPECT_GE(minx, 142) << n;
      EXPECT_EQ(miny, 18) << n;
      EXPECT_LE(maxx, 879) << n;
      EXPECT_EQ(maxy, 638) << n;
    }
  }
  EXPECT_FALSE(rec::NormalPaneGeometry(5, 1));
  EXPECT_FALSE(rec::FullPaneGeometry(32, 34));
}

TEST(ComputeDisplayRect, TurnedPicturesKeepTheirShape) {
  struct Case {
    int w, h;
    uint16_t angle;
    bool stretch;
    rec::DisplayRect want;
  } cases[] = {
      {704, 576, 90, false, {116, 0, 588, 576, 472, 576}},
      {366, 288, 90, false, {72, 0, 300, 288, 228, 288}},
      {366, 288, 90, true, {0, 0, 366, 288, 366, 288}},
      {366, 288, 0, false, {0, 0, 366, 288, 366, 288}},
      {0, 288, 90, false, {0, 0, 0, 288, 0, 288}},  // no width: no division
  };
  for (const Case& c : cases) EXPECT_EQ(rec::ComputeDisplayRect(c.w, c.h, c.angle, c.stretch), c.want) << c.w;
}

TEST(DefaultPaneAssignment, UsableFirstThenInactiveThenTheRest) {
  // Camera 1 absent card (5), 2 no camera (2), 3 inactive (4), 4 usable, the
  // rest no camera.
  auto state = [](int c) -> uint8_t { return c == 1 ? 5 : c == 3 ? 4 : c == 4 ? 1 : 2; };
  rec::PaneLayoutTable t = rec::DefaultPaneAssignment(state);
  EXPECT_EQ(t.single, 1 | rec::kPaneShowBit);
  const auto& four = t.multi[0];
  EXPECT_EQ(four.SelectedPane, 1);
  EXPECT_EQ(std::vector<uint16_t>(four.words.begin(), four.words.begin() + 4),
            (std::vector<uint16_t>{1 | rec::kPaneShowBit, 4 | rec::kPaneShowBit, 3, 2}));
  EXPECT_EQ(t.multi[6].words[31], 32);
  // Nothing usable: the 1-pane layout takes the first inactive camera.
  t = rec::DefaultPaneAssignment([](int c) -> uint8_t { return c == 9 ? 4 : 3; });
  EXPECT_EQ(t.single, 9);
}

// Fewer cameras counted than a 6-, 7-, 8-, 9- or 16-pane layout has panes:
// its last pane becomes the logo; the 1-, 4- and 32-pane layouts never.
TEST(LogoInBiggerLayouts, LastPaneOfEachLayoutWithMorePanesThanCameras) {
  struct Case {
    int counted;
    std::vector<int> logo_layouts;  // pane counts whose last pane is 255
  };
  for (const Case& c : {Case{5, {6, 7, 8, 9, 16}}, Case{9, {16}}, Case{16, {}}, Case{0, {6, 7, 8, 9, 16}}}) {
    SCOPED_TRACE(c.counted);
    rec::PaneLayoutTable t = rec::DefaultPaneAssignment([](int) -> uint8_t { return 1; });
    rec::LogoInBiggerLayouts(t, c.counted);
    for (int mode = 2; mode <= 8; ++mode) {
      const int n = rec::PaneCount(mode);
      const bool logo = std::find(c.logo_layouts.begin(), c.logo_layouts.end(), n) != c.logo_layouts.end();
      EXPECT_EQ(t.multi[size_t(mode - 2)].words[size_t(n - 1)], logo ? 255 : (n | rec::kPaneShowBit)) << n;
    }
  }
}

TEST(TakeKeptPaneWords, ReplacesOnlyAListOfTheLayoutsLength) {
  rec::DisplayPanes panes;
  panes.table = rec::DefaultPaneAssignment([](int) -> uint8_t { return 1; });
  const std::vector<uint16_t> kept{4 | rec::kPaneShowBit, 3, 2 | rec::kPaneShowBit, 1};
  EXPECT_FALSE(rec::TakeKeptPaneWords(panes, 3, kept));  // six panes
  EXPECT_FALSE(rec::TakeKeptPaneWords(panes, 0, kept));
  EXPECT_EQ(panes.table.multi[1].words[0], 1 | rec::kPaneShowBit);
  EXPECT_TRUE(rec::TakeKeptPaneWords(panes, 2, kept));
  EXPECT_EQ(std::vector<uint16_t>(panes.table.multi[0].words.begin(), panes.table.multi[0].words.begin() + 4), kept);
  EXPECT_TRUE(rec::TakeKeptPaneWords(panes, 1, {7 | rec::kPaneShowBit}));
  EXPECT_EQ(panes.table.single, 7 | rec::kPaneShowBit);
}

// Records every hook call as text.
struct Recorder : rec::PaneHooks {
  std::vector<std::string> calls;
  std::array<uint8_t, 65> state{};
  std::array<bool, 65> shown{};
  Recorder() { state.fill(1); }
  void PlacePane(int c, int n, int k, bool full) override {
    calls.push_back((full ? "full " : "place ") + std::to_string(c) + " " + std::to_string(n) + " " + std::to_string(k));
  }
  void SetPaneVisible(int c, int code) override { calls.push_back("vis " + std::to_string(c) + " " + std::to_string(code)); }
  void HideAllPanes() override { calls.push_back("hideall"); }
  void ShowLogoPanel() override { calls.push_back("logo+"); }
  void HideLogoPanel() override { calls.push_back("logo-"); }
  void ShowCamera(int c) override {
    shown[size_t(c)] = true;
    calls.push_back("show " + std::to_string(c));
  }
  void HideCamera(int c) override {
    shown[size_t(c)] = false;
    calls.push_back("hide " + std::to_string(c));
  }
  void RedisplayCamera(int c) override { calls.push_back("redisplay " + std::to_string(c)); }
  uint8_t CameraState(int c) override { return state[size_t(c)]; }
  bool Shown(int c) override { return shown[size_t(c)]; }
  void SetScreenControlsVisible(bool v) override { calls.push_back(v ? "controls+" : "controls-"); }
  void LayoutChanged() override { calls.push_back("saved"); }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;
constexpr uint16_t S = rec::kPaneShowBit;

struct LayoutFixture : ::testing::Test {
  rec::DisplayPanes panes;
  Recorder hooks;
  rec::PaneLayouts layouts{panes, hooks};
};

TEST_F(LayoutFixture, ApplyLayoutPlacesAndShowsEveryNamedPane) {
  auto w = panes.words(2);  // 4 panes
  w[0] = 5 | S;
  w[1] = 6;         // no show bit: an empty frame
  w[2] = 0;         // empty pane: nothing
  w[3] = 7 | S;     // not usable: an empty frame
  hooks.state[7] = 4;
  layouts.ApplyLayout(2);
  EXPECT_EQ(hooks.take(), (Calls{"place 5 4 1", "vis 5 1", "place 6 4 2", "vis 6 2", "place 7 4 4", "vis 7 2"}));
  // 32 panes: the logo panel goes into cell 29 first; a word 255 places it too.
  panes.words(8)[0] = 255;
  layouts.ApplyLayout(8);
  const Calls c = hooks.take();
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(Calls(c.begin(), c.begin() + 4), (Calls{"place 255 32 33", "vis 255 2", "place 255 32 1", "vis 255 2"}));
}

TEST_F(LayoutFixture, ChooseLayoutOnAndOffAndChangeLayoutHidesOnlyLeavers) {
  panes.table.single = 3 | S;
  auto four = panes.words(2);
  four[0] = 1 | S;
  four[1] = 3 | S;
  four[2] = 4;
  four[3] = 9 | S;
  hooks.state[9] = 4;  // not usable: never shown
  layouts.ChooseLayout(1);
  EXPECT_EQ(hooks.take(), (Calls{"logo-", "place 3 1 1", "vis 3 1", "show 3", "saved"}));
  EXPECT_EQ(panes.MonitorMode, 1);
  layouts.ChooseLayout(2);
  // Camera 3 stays (shown again at its new place); 1 comes in; 4 has no show bit.
  EXPECT_EQ(hooks.take(), (Calls{"hideall", "place 1 4 1", "vis 1 1", "place 3 4 2", "vis 3 1", "place 4 4 3",
                                 "vis 4 2", "place 9 4 4", "vis 9 2", "show 1", "show 3", "saved"}));
  // Pressing the current layout's button again: back to the logo panel.
  layouts.ChooseLayout(2);
  EXPECT_EQ(hooks.take(), (Calls{"hideall", "hide 1", "hide 3", "logo+", "saved"}));
  EXPECT_EQ(panes.MonitorMode, 0);
  // A mode with no panes changes nothing.
  layouts.ChooseLayout(9);
  EXPECT_TRUE(hooks.take().empty());
}

TEST_F(LayoutFixture, PlaceCameraDoesNothingWithoutALayout) {
  EXPECT_FALSE(layouts.PlaceCamera(5));
  EXPECT_TRUE(hooks.take().empty());
}

TEST_F(LayoutFixture, PlaceCameraDisplacesAndSwaps) {
  auto four = panes.words(2);
  four[0] = 1 | S;
  four[1] = 2 | S;
  four[2] = 3 | S;
  four[3] = 4 | S;
  panes.MonitorMode = 2;
  for (int c = 1; c <= 4; ++c) hooks.shown[size_t(c)] = true;
  // Outside select mode, camera 10 goes to pane (10-1) mod 4 + 1 = 2 and
  // displaces camera 2.
  EXPECT_TRUE(layouts.PlaceCamera(10));
  EXPECT_EQ(hooks.take(), (Calls{"vis 2 3", "hide 2", "place 10 4 2", "vis 10 1"}));
  EXPECT_EQ(four[1], 10 | S);
  // A camera already in the layout keeps its pane.
  EXPECT_TRUE(layouts.PlaceCamera(3));
  EXPECT_EQ(hooks.take(), (Calls{"vis 3 1"}));
  // Select mode before any click: pane 1 is the target; camera 3 swaps with
  // camera 1, which is shown again at camera 3's old pane.
  panes.DisplayTool = rec::kSelectTool;
  EXPECT_TRUE(layouts.PlaceCamera(3));
  EXPECT_EQ(hooks.take(), (Calls{"place 1 4 3", "hide 1", "show 1", "place 3 4 1", "vis 3 1"}));
  EXPECT_EQ(four[0], 3 | S);
  EXPECT_EQ(four[2] & rec::kPaneCameraBits, 1);
  // Displacing the logo panel hides only the panel.
  four[1] = 255;
  panes.set_selected_pane(2, 2);
  EXPECT_TRUE(layouts.PlaceCamera(20));
  EXPECT_EQ(hooks.take(), (Calls{"vis 255 3", "place 20 4 2", "vis 20 1"}));
}

TEST_F(LayoutFixture, FullScreenPlacesEveryPaneAndRedisplaysShownCameras) {
  auto l32 = panes.words(8);
  for (int k = 0; k < 32; ++k) l32[size_t(k)] = uint16_t(k + 1);
  l32[1] = 0;
  panes.MonitorMode = 8;
  hooks.shown[5] = true;
  layouts.EnterFullScreen();
  Calls c = hooks.take();
  ASSERT_EQ(c.size(), 1u + 1 + 31 + 1);
  EXPECT_EQ(c[0], "controls-");
  EXPECT_EQ(c[1], "full 255 32 33");
  EXPECT_EQ(c[2], "full 1 32 1");
  EXPECT_EQ(c[3], "full 3 32 3");
  EXPECT_EQ(c.back(), "redisplay 5");
  EXPECT_TRUE(layouts.FullScreen());
  // Placing a camera in full screen uses the full-screen geometry; its
  // target is the first pane whose camera is not shown.
  EXPECT_TRUE(layouts.PlaceCamera(40));
  EXPECT_EQ(hooks.take(), (Calls{"vis 1 3", "hide 1", "full 40 32 1", "vis 40 1"}));
  layouts.LeaveFullScreen();
  c = hooks.take();
  EXPECT_EQ(c[0], "controls+");
  EXPECT_EQ(c[1], "place 255 32 33");
  EXPECT_FALSE(layouts.FullScreen());
}

}  // namespace
