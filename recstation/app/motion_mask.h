// Motion detection and the video mask of a camera: the routines that hand a
// camera's settings to the capture-card library, and the logic of the motion
// dialog and the mask dialog, in which an operator edits them while watching
// the camera's pane. Main thread only, except the dialog slots, which the
// recording thread reads too.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "recstation/app/dialog_services.h"

namespace rec {

inline constexpr const char* kCancelMaskHint = "CANCEL MASK";

// A colour ($00BBGGRR) as 15 bits: red in bits 10-14, green 5-9, blue 0-4
// (the top five bits of each component).
uint16_t colour_to_15bit(uint32_t colour);

// Which cameras have a dialog open; the pane, the sequence step and the
// recording decision ask.
class CameraDialogSlots {
 public:
  bool open(int camera) const;
  void set(int camera, bool open);

 private:
  std::array<std::atomic<bool>, kCameras + 1> open_{};
};
CameraDialogSlots& MotionDialogSlots();
CameraDialogSlots& MaskDialogSlots();

class MotionRoutines {
 public:
  explicit MotionRoutines(const RecorderServices& services) : s_(services) {}
  // MotionDetectOn := 1; the channel's capture is refreshed (it runs when a
  // use needs it) and, when it then runs, Check_Video.
  void MotionCheckOn(int camera);
  // MotionDetectOn := 0; UnCheck_Video; the channel's capture is refreshed,
  // so it stops when nothing else needs it.
  void MotionCheckOff(int camera);
  void ApplyMotionSettings(int camera);
  void RepaintPane(int camera);
  void ApplyVideoMask(int camera);
  void CancelVideoMask(int camera);

 private:
  bool card_channel(int camera, uint16_t& card, uint16_t& channel) const;
  RecorderServices s_;
};

// The motion dialog's spin edit ranges.
inline constexpr int kSensitivityMin = 1, kSensitivityMax = 100;
inline constexpr int kIntervalMin = 1, kIntervalMax = 50;
inline constexpr int kHoldMin = 1, kHoldMax = 150;

struct MotionDialogValues {
  bool enabled = false;
  std::string title;
  bool always_show = false;
  int sensitivity = 90;
  int interval = 3;
  int hold = 5;
  int radio = 0;  // 1, 2 or 3 selected; 0 none
};

// What the motion and the mask dialog's logic share: the camera, its slot in
// the dialog slots (taken from construction until a successful close or the
// end), and whether the first showing and the close have happened.
class CameraDialogEditor {
 public:
  CameraDialogEditor(const CameraDialogEditor&) = delete;
  CameraDialogEditor& operator=(const CameraDialogEditor&) = delete;
  int camera() const { return camera_; }
  bool closed() const { return closed_; }

 protected:
  CameraDialogEditor(const RecorderServices& services, int camera, CameraDialogSlots& slots);
  ~CameraDialogEditor();
  // The end of a close: false when a settings file could not be written
  // (the dialog stays open); else the slot is freed and the pane repainted.
  bool finish_close(bool saved);

  RecorderServices s_;
  MotionRoutines r_;
  int camera_;
  bool first_shown_ = false;

 private:
  CameraDialogSlots& slots_;
  bool closed_ = false;
};

class MotionSetupEditor : public CameraDialogEditor {
 public:
  // The camera's slot in MotionDialogSlots is taken until Close or the end.
  MotionSetupEditor(const RecorderServices& services, int camera);

  // Each showing; the first one returns the values the controls take and
  // switches detection on while the dialog is open when it is off.
  MotionDialogValues Show();
  // Kept in the settings at once; sent to the card only at close.
  void SetSensitivity(int value);
  void SetInterval(int value);
  void SelectAll();
  void EraseAll();
  void ChooseRadio(int k);  // 1, 2, 3
  // The Close button: journal text 124.
  void CloseButton();
  // Closing by any means: stores the switch, always-show and hold time,
  // writes the camera's keys and cells, sends the settings once. False when
  // a settings file could not be written (the dialog stays open).
  bool Close(bool enabled, bool always_show, int hold);
};

struct MaskDialogValues {
  std::string title;
  bool record = false;
  uint32_t colour = 0;
  bool enable = false;
};

class MaskEditor : public CameraDialogEditor {
 public:
  // The camera's slot in MaskDialogSlots is taken until Close or the end.
  MaskEditor(const RecorderServices& services, int camera);

  // Each showing (record_box: the record box as it stands). The first one
  // returns the values the controls take and sends the mask enabled; every
  // one sends it without MaskInRecord, so nothing is covered in the
  // recording while the operator edits.
  MaskDialogValues Show(bool record_box);
  void SetColour(uint32_t colour);
  void SetRecord(bool on);
  // Closing: EnableMask := enable box, the mask is sent and saved. False
  // when a settings file could not be written (the dialog stays open).
  bool Close(bool enable);
};

}  // namespace rec
