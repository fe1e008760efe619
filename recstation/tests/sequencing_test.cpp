// Sequencing over the pane table: the kinds of the 4-pane layout, the
// cycles each kind runs through, the 1-pane wrap, the lists of the other
// layouts, the placing of candidates, and the trigger on virtual time through
// the main window's one-second timer.
#include "recstation/app/sequencing.h"

#include <chrono>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace std::chrono_literals;
using rec::kPaneShowBit;

// The main window's side: camera states and settings, what is shown, and
// MonitorCameraProc placing a camera with the real PlaceCamera.
struct FakeScreen : rec::SequenceHost {
  rec::DisplayPanes panes;
  std::array<uint8_t, 65> state{};
  std::array<bool, 65> seq{}, shown{};
  int page = 0;
  std::vector<int> refreshed;
  std::vector<int> procs;
  std::vector<uint8_t> tool_seen;

  FakeScreen() {
    state.fill(1);
    seq.fill(true);
  }
  uint8_t CameraState(int c) override { return state[size_t(c)]; }
  bool Sequencing(int c) override { return seq[size_t(c)]; }
  bool Shown(int c) override { return shown[size_t(c)]; }
  void MonitorCameraProc(int camera, bool on) override {
    procs.push_back(camera);
    tool_seen.push_back(panes.DisplayTool);
    if (!on || panes.MonitorMode == 0) return;
    auto out = rec::PlaceCamera(panes, camera, [this](int c) { return shown[size_t(c)]; });
    if (out.displaced >= 1 && out.displaced <= 64) shown[out.displaced] = false;
    shown[size_t(camera)] = state[size_t(camera)] == 1;
  }
  int MonitorPage() override { return page; }
  void RefreshMonitorPage(int p) override {
    page = p;
    refreshed.push_back(p);
  }

  // Enters a layout with these cameras, all shown.
  void layout(int mode, std::initializer_list<int> cameras) {
    panes.MonitorMode = uint8_t(mode);
    auto w = panes.words(mode);
    size_t k = 0;
    for (int c : cameras) {
      w[k++] = uint16_t(c | kPaneShowBit);
      shown[size_t(c)] = true;
    }
  }
  std::vector<int> cameras() {
    std::vector<int> out;
    for (uint16_t w : panes.words(panes.MonitorMode)) out.push_back(rec::PaneCamera(w));
    return out;
  }
};

TEST(SequenceKind, FromTheFourPaneArrangement) {
  struct Case {
    std::array<int, 4> cameras;
    uint8_t kind;
  };
  const Case cases[] = {
      {{1, 5, 9, 13}, 1}, {{1, 6, 11, 16}, 1}, {{2, 5, 9, 13}, 1}, {{17, 21, 25, 29}, 1},
      {{1, 2, 3, 4}, 2},  {{4, 3, 2, 1}, 2},   {{1, 2, 7, 12}, 2},  // p1 is compared with the others only
      {{1, 2, 5, 6}, 3},  {{1, 5, 9, 17}, 3},  {{1, 5, 9, 0}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(rec::SequenceKindOf(c.cameras), c.kind) << c.cameras[0] << "," << c.cameras[1];
  FakeScreen s;
  rec::Sequencer seq(s.panes, s);
  s.layout(2, {1, 2, 5, 6});
  seq.BuildSequenceLists();
  EXPECT_EQ(seq.table().SequenceKind, 3);
  s.layout(2, {1, 5, 9, 13});
  seq.BuildSequenceLists();
  EXPECT_EQ(seq.table().SequenceKind, 1);
}

TEST(SequenceStep, KindOneRunsEachPaneThroughItsGroupOnEveryPage) {
  FakeScreen s;
  rec::Sequencer seq(s.panes, s);
  s.layout(2, {1, 5, 9, 13});
  seq.BuildSequenceLists();
  const std::vector<int> want = {2, 3, 4, 17, 18, 19, 20, 33, 34, 35, 36, 49, 50, 51, 52, 1};
  std::vector<int> got, pages;
  for (size_t i = 0; i < want.size(); ++i) {
    seq.SequenceStep();
    got.push_back(s.cameras()[0]);
    pages.push_back(s.page);
    // The other panes run through their own groups alongside.
    EXPECT_EQ(s.cameras()[3], want[i] + 12) << i;
  }
  EXPECT_EQ(got, want);
  // The monitor buttons follow the last pane onto each page.
  EXPECT_EQ(pages, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 0}));
  EXPECT_EQ(s.refreshed, (std::vector<int>{1, 2, 3, 0}));
  // Each step placed through the selected pane and gave the tool back.
  for (uint8_t t : s.tool_seen) EXPECT_EQ(t, rec::kSelectTool);
  EXPECT_EQ(s.panes.DisplayTool, 5);
  EXPECT_EQ(s.panes.selected_pane(2), 4);
  for (uint16_t w : s.panes.words(2)) EXPECT_TRUE(w & kPaneShowBit);
}

TEST(SequenceStep, KindOneSkipsCamerasShownUnusableOrNotSequenced) {
  FakeScreen s;
  rec::Sequencer seq(s.panes, s);
  s.layout(2, {4, 8, 12, 16});
  s.state[17] = 4;     // not active
  s.seq[18] = false;   // sequencing off
  s.shown[19] = true;  // on screen elsewhere
  seq.BuildSequenceLists();
  seq.SequenceStep();
  EXPECT_EQ(s.cameras(), (std::vector<int>{20, 21, 25, 29}));
}

TEST(SequenceStep, KindTwoRunsEachPaneThroughItsPlaceInEveryGroup) {
  FakeScreen s;
  rec::Sequencer seq(s.panes, s);
  s.layout(2, {1, 2, 3, 4});
  seq.BuildSequenceLists();
  ASSERT_EQ(seq.table().SequenceKind, 2);
  std::vector<int> got;
  for (int i = 0; i < 16; ++i) {
    seq.SequenceStep();
    got.push_back(s.cameras()[0]);
    EXPECT_EQ(s.cameras()[1], s.cameras()[0] + 1);
  }
  std::vector<int> want;
  for (int c = 5; c <= 61; c += 4) want.push_back(c);
  want.push_back(1);
  EXPECT_EQ(got, want);
}

TEST(SequenceStep, OnePaneStepsToTheNextUsableCameraAndWraps) {
  FakeScreen s;
  rec::Sequencer seq(s.panes, s);
  s.seq.fill(false);
  s.seq[3] = s.seq[40] = s.seq[64] = s.seq[10] = true;
  s.state[40] = 5;  // card absent
  s.layout(1, {64});
  seq.BuildSequenceLists();
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) {
    seq.SequenceStep();
    got.push_back(s.cameras()[0]);
  }
  EXPECT_EQ(got, (std::vector<int>{3, 10, 64, 3}));
  EXPECT_FALSE(s.shown[64]);
  EXPECT_TRUE(s.shown[3]);

  // With one such camera, and it in the pane, nothing changes.
  FakeScreen one;
  rec::Sequencer seq1(one.panes, one);
  one.seq.fill(false);
  one.seq[7] = true;
  one.layout(1, {7});
  seq1.SequenceStep();
  EXPECT_EQ(one.cameras(), (std::vector<int>{7}));
  EXPECT_TRUE(one.procs.empty());
}

TEST(SequenceStep, ListLayoutsTakeTheNextCamerasAndFillOnlyTheFirstPanes) {
  FakeScreen s;
  rec::Sequencer seq(s.panes, s);
  s.seq.fill(false);
  for (int c : {1, 2, 5, 6, 7, 9}) s.seq[size_t(c)] = true;
  s.layout(2, {1, 2, 5, 6});  // kind 3: the 4-pane list
  seq.BuildSequenceLists();
  ASSERT_EQ(seq.table().SequenceKind, 3);
  EXPECT_EQ(seq.table().cursors[0], 6);
  const std::vector<std::vector<int>> steps = {
      {1, 2, 5, 6},  // the list starts with the panes' own cameras: nothing to do
      {7, 9, 1, 2},
      {5, 6, 7, 9},
  };
  for (const auto& want : steps) {
    seq.SequenceStep();
    EXPECT_EQ(s.cameras(), want);
  }
  EXPECT_EQ(s.procs, (std::vector<int>{7, 9, 1, 2, 5, 6, 7, 9}));
  for (int c = 1; c <= 9; ++c) EXPECT_EQ(s.shown[size_t(c)], c == 5 || c == 6 || c == 7 || c == 9) << c;

  // A 9-pane layout with three cameras to sequence: only panes 1..3 change.
  FakeScreen f;
  rec::Sequencer seq9(f.panes, f);
  f.seq.fill(false);
  for (int c : {30, 31, 50}) f.seq[size_t(c)] = true;
  f.layout(6, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  seq9.BuildSequenceLists();
  seq9.SequenceStep();
  EXPECT_EQ(f.cameras(), (std::vector<int>{30, 31, 50, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(f.page, 3);
  seq9.SequenceStep();
  EXPECT_EQ(f.cameras(), (std::vector<int>{30, 31, 50, 4, 5, 6, 7, 8, 9}));
}

TEST(SequenceStep, NothingHappensWithoutALayout) {
  FakeScreen s;
  rec::Sequencer seq(s.panes, s);
  s.layout(2, {1, 5, 9, 13});
  seq.BuildSequenceLists();
  s.panes.MonitorMode = 0;
  seq.SequenceStep();
  EXPECT_TRUE(s.procs.empty());
}

TEST(PlaceCamera, SelectModeSwapsOtherModeKeepsThePane) {
  auto all_shown = [](int) { return true; };
  rec::DisplayPanes p;
  p.MonitorMode = 2;
  auto w = p.words(2);
  const uint16_t init[] = {1 | kPaneShowBit, 2 | kPaneShowBit, 3 | kPaneShowBit, 4 | kPaneShowBit};
  std::copy(std::begin(init), std::end(init), w.begin());
  // Select mode, pane 1 selected, camera 3 from pane 3: the two swap.
  p.DisplayTool = rec::kSelectTool;
  auto out = rec::PlaceCamera(p, 3, all_shown);
  EXPECT_EQ(out.target, 1);
  EXPECT_EQ(out.moved_camera, 1);
  EXPECT_EQ(out.moved_to, 3);
  EXPECT_EQ(out.displaced, 0);
  EXPECT_EQ(std::vector<uint16_t>(w.begin(), w.end()),
            (std::vector<uint16_t>{3 | kPaneShowBit, 2 | kPaneShowBit, 1 | kPaneShowBit, 4 | kPaneShowBit}));
  // A camera from outside the layout displaces the selected pane's camera.
  p.set_selected_pane(2, 2);
  out = rec::PlaceCamera(p, 30, all_shown);
  EXPECT_EQ(out.target, 2);
  EXPECT_EQ(out.displaced, 2);
  // Outside select mode a camera already in the layout keeps its pane.
  p.DisplayTool = 5;
  out = rec::PlaceCamera(p, 4, all_shown);
  EXPECT_EQ(out.target, 4);
  EXPECT_TRUE(out.kept_pane);
  EXPECT_EQ(out.displaced, 0);
  // ... and a new camera goes to the first pane whose camera is not shown.
  out = rec::PlaceCamera(p, 40, [](int c) { return c != 1; });
  EXPECT_EQ(out.target, 3);
  EXPECT_EQ(out.displaced, 1);
  // A kept selected pane beyond the layout selects pane 1.
  p.table.multi[0].SelectedPane = 9;
  p.DisplayTool = rec::kSelectTool;
  out = rec::PlaceCamera(p, 50, all_shown);
  EXPECT_EQ(out.target, 1);
}

TEST(SequenceTrigger, StepsAtTheDwellTimeAndNotWhileADialogIsOpen) {
  // A press 0.4 s into a timer second: with DwellTime 2 the first step comes
  // 2.6 s later, then every 2 s; an open dialog holds the step back.
  rec::SequenceTrigger t;
  const plat::SteadyTime t0{};
  EXPECT_FALSE(t.Due(t0 + 10s, 2, false));  // button up
  t.Pressed(t0 + 400ms);
  std::vector<int> due;
  for (int s = 1; s <= 12; ++s)
    if (t.Due(t0 + std::chrono::seconds(s), 2, s == 7)) due.push_back(s);
  EXPECT_EQ(due, (std::vector<int>{3, 5, 8, 10, 12}));
  t.Released();
  EXPECT_FALSE(t.Due(t0 + 60s, 2, false));
}

TEST(SequenceTrigger, MainWindowTimerStepsOnVirtualTime) {
  vqltest::TempRoot root;
  plat::VirtualClock vc{plat::WallTime{} + std::chrono::seconds(1'700'000'000)};
  plat::set_clock(&vc);
  FakeScreen s;
  rec::Sequencer seq(s.panes, s);
  rec::SequenceTrigger trigger;
  bool dialog_open = false;
  std::vector<plat::SteadyTime> steps;
  plat::Hwnd main = 0;
  main = plat::create_window("Kos_TKX5100_8Q", "", [&](const plat::Msg& m) -> plat::LResult {
    if (m.message == plat::WM_TIMER) trigger.Tick(main, 3, dialog_open);
    if (m.message == rec::WM_RECORDER_NOTIFY && m.wparam == rec::kNotifySequenceStep) {
      steps.push_back(vc.monotonic());
      seq.SequenceStep();
    }
    return 0;
  });
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(plat::set_timer(main, 1, 1000));
  s.layout(2, {1, 5, 9, 13});
  seq.BuildSequenceLists();
  vc.advance(500ms);
  const plat::SteadyTime pressed = vc.monotonic();
  trigger.Pressed(pressed);
  auto run = [&](std::chrono::milliseconds d) {
    for (auto left = d; left > 0ms; left -= 100ms) {
      vc.advance(100ms);
      plat::Msg m;
      while (plat::peek_message(m, 0)) plat::dispatch_message(m);
    }
  };
  run(10s);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(s.cameras()[0], 4);
  plat::SteadyTime prev = pressed;
  for (auto at : steps) {
    EXPECT_GE(at - prev, 3s);
    EXPECT_LE(at - prev, 4s);
    prev = at;
  }
  dialog_open = true;
  run(10s);
  EXPECT_EQ(steps.size(), 3u);
  dialog_open = false;
  run(1s);
  EXPECT_EQ(steps.size(), 4u);
  EXPECT_EQ(s.cameras()[0], 17);
  plat::kill_timer(main, 1);
  plat::destroy_window(main);
  plat::set_clock(nullptr);
}

}  // namespace
