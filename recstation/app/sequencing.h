// Sequencing: while the sequencing button is down, every DwellTime seconds the
// panes of the current layout step on to further cameras. The 1-pane layout
// steps to the next usable camera; the 4-pane layout steps each pane through
// its group on every page (kind 1) or through its place in every group (kind
// 2) when its cameras are arranged so; that layout otherwise (kind 3) and all
// others step through lists built when the button went down. Only cameras
// that are usable (CameraState 1) with their Sequencing setting on take part.
// Everything runs on the main thread.
#pragma once
#include <array>
#include <cstdint>

#include "platform/clock.h"
#include "platform/messages.h"
#include "recstation/state/message_ids.h"
#include "recstation/app/pane_table.h"

namespace rec {

inline constexpr plat::WParam kNotifySequenceStep = 8;

struct SequenceTable {
  uint8_t SequenceKind = 3;  // 1, 2 or 3, for the 4-pane layout
  // For 4, 6, 7, 8, 9, 16 and 32 panes: cameras at list positions 1..64
  // ([0..63]; 0 after the last camera), and the position of the last camera
  // taken.
  std::array<std::array<uint16_t, 64>, kMultiLayouts> lists{};
  std::array<uint16_t, kMultiLayouts> cursors{};
};

// What sequencing needs from the rest of the main window.
class SequenceHost {
 public:
  virtual ~SequenceHost() = default;
  virtual uint8_t CameraState(int camera) = 0;  // 1 usable
  virtual bool Sequencing(int camera) = 0;      // the camera's Sequencing setting
  virtual bool Shown(int camera) = 0;           // on screen now
  // Places (through PlaceCamera) and shows a camera, or hides it.
  virtual void MonitorCameraProc(int camera, bool on) = 0;
  virtual int MonitorPage() = 0;  // 0..3, the page the monitor buttons show
  // Switches the monitor buttons to a page and refreshes them.
  virtual void RefreshMonitorPage(int page) = 0;
};

// The 4-pane layout's kind from its four cameras.
uint8_t SequenceKindOf(const std::array<int, 4>& cameras);

class Sequencer {
 public:
  Sequencer(DisplayPanes& panes, SequenceHost& host) : panes_(panes), host_(host) {}

  // The sequencing button went down: the kind and the lists from the panes now.
  void BuildSequenceLists();
  // One step of the current layout (WM_RECORDER_NOTIFY code 8).
  void SequenceStep();

  const SequenceTable& table() const { return table_; }

 private:
  bool eligible(int camera);
  int kind1_candidate(int camera);
  int kind2_candidate(int camera);
  void take_from_list(int list, int n, std::array<int, 33>& cand);

  DisplayPanes& panes_;
  SequenceHost& host_;
  SequenceTable table_;
};

// The main timer's share: while the button is down, a step is due when at
// least DwellTime whole seconds have passed since the last step (or the
// press) and no motion-area or mask dialog is open.
class SequenceTrigger {
 public:
  void Pressed(plat::SteadyTime now) {
    down_ = true;
    last_ = now;
  }
  void Released() { down_ = false; }
  bool down() const { return down_; }
  // True, and the time of the step recorded, when a step is due.
  bool Due(plat::SteadyTime now, uint8_t dwell_time, bool dialog_open);
  // One main timer pass: when due, posts WM_RECORDER_NOTIFY (8, 0) to the
  // main window, whose handler runs the step.
  bool Tick(plat::Hwnd main_window, uint8_t dwell_time, bool dialog_open);

 private:
  bool down_ = false;
  plat::SteadyTime last_{};
};

}  // namespace rec
