// What the main window's start-up, shut-down, timers and message table call
// in the other rooms of the recorder: the recording thread, the alarm actions
// and watchdogs, the launching of the other programs and the remote settings
// dump, the main screen, and the disk-space library. Each is a small
// interface with no default bodies: the program implements every hook (the
// headless program says where doing nothing is right), and the tests bring
// their own doubles.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/messages.h"

namespace rec {

class TMainFrm;

class ProgramWindowSlots;

// The recording thread (TMainThread): created and started as the last step
// of start-up, terminated and awaited before any channel is closed.
class RecordingThreadControl {
 public:
  virtual ~RecordingThreadControl() = default;
  virtual void Start() = 0;
  virtual void Terminate() = 0;
  virtual void WaitFor() = 0;
  // At close, after WaitFor: the camera's recording stopped and given its
  // final name.
  virtual void StopRecording(int camera) = 0;
  // WM_FASTREC_FILEDONE: card x 10 + channel, frame count or -1.
  virtual void WmFastRecFileDone(int32_t channel_key, int32_t frames) = 0;
};

// Alarm inputs and outputs, the watchdogs, the alarm sounds.
class AlarmActions {
 public:
  virtual ~AlarmActions() = default;
  virtual void ReadAlarmIoKinds() = 0;
  // True when a watchdog runs (it is then fed and stopped at close).
  virtual bool StartCardWatchdogs() = 0;
  virtual void StopCardWatchdogs() = 0;
  virtual void FeedCardWatchdogs() = 0;
  virtual void UpdateAlarmOutputs(bool clear) = 0;
  virtual void AlarmInputPass() = 0;
  // The wanted sound state from the free recording space and the alarms.
  // login_failed: the login dialog's third refusal is not yet undone by a
  // login (the alarm sounds with Alm_LoginError).
  virtual void AlarmSoundPass(uint64_t usable_free_mb, bool login_failed) = 0;
  virtual void SetStartAlarmCounters(int sensor, int output) = 0;
  // Switches a card's listen output through the card controller.
  virtual void SetListenOutput(int card, bool on) = 0;
};

// Starting the outside programs, re-reading settings after a tool's report,
// and the remote settings dump.
class ProgramActions {
 public:
  virtual ~ProgramActions() = default;
  // TiltpadServer and Tiltpad; fills slots 1 and 0.
  virtual void StartPtzPrograms(ProgramWindowSlots& slots) = 0;
  virtual void StartAlarmCaller(plat::Hwnd main_window) = 0;
  // A configuration tool of this kind ended (WM_CFG_NOTIFY 2).
  virtual void ReloadToolSettings(int tool_kind) = 0;
  // True when ReloadToolSettings re-reads the registry itself (it compares
  // the settings before and after); otherwise the main window re-reads them
  // first.
  virtual bool RereadsToolSettings() const = 0;
  // "system.opt" (WM_REMOTE_FETCH 0x10000); true when written.
  virtual bool WriteSettingsDump() = 0;
  // The journal extract for the date (yyyymmdd) and further days.
  virtual bool WriteJournalExtract(int32_t date, int further_days) = 0;
  // The registrations of the configuration applet (WM_CFG_NOTIFY) and of
  // the alarm-calling program (WM_ALARM_CALLER); true when taken, false
  // leaves the message to the main window's own handling.
  virtual bool HandleCfgNotify(const plat::Msg& m) = 0;
  virtual bool HandleAlarmCaller(const plat::Msg& m) = 0;
  // The main window's launch buttons: the playback program, the control-panel
  // applet and the photo manager; false when nothing was started.
  enum class Outside { Playback, ControlPanel, PhotoManager };
  virtual bool StartOutside(Outside which) = 0;
  // The map button went down or up (the map program's window, slot 7).
  virtual void MapButton(bool down) = 0;
};

// The main screen (panes, buttons, labels). Headless it draws nothing.
class MainScreen {
 public:
  virtual ~MainScreen() = default;
  virtual void BuildMainScreen() = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetClock(const std::string& text) = 0;
  virtual void ShowDiskUse(int percent) = 0;
  // The watchdog lamp shows this bitmap of the resource module.
  virtual void SetStateLamp(int bitmap) = 0;
  virtual void ShowLogoPanel() = 0;
  // Start-up counted this many existing cameras: the last pane of each
  // bigger layout with more panes than that shows the logo.
  virtual void CamerasCounted(int count) = 0;
  virtual void SetAlarmCallButton(bool enabled) = 0;
  // WM_WAKE_INSTANCE: restore when minimised, else to the front.
  virtual void Wake() = 0;
  // The logged-in or logged-out state of the controls.
  virtual void ApplyRights(uint32_t rights, bool logged_in) = 0;
  // A message box owned by the main window (the platform's box headless).
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // One step of the sequence display (WM_RECORDER_NOTIFY 8).
  virtual void SequenceStep() = 0;
  // The operator list of the login form is read again.
  virtual void RefreshOperatorList() = 0;
  // A camera's motion-area or mask dialog, or the picture dialog, is open.
  virtual bool MotionOrMaskDialogOpen() = 0;
  virtual bool PictureDialogOpen() = 0;
  // The camera's record button shows the recording mode the decision
  // posted (kWmRecordModeShown).
  virtual void ShowRecordMode(int camera, uint8_t mode) = 0;
  // An alarm switched the camera's video mask off (on false) or on again
  // (CancelVideoMaskInAlarm): the card's mask and the pane's hint.
  virtual void SetAlarmVideoMask(int camera, bool on) = 0;
};

// The disk-space library "Diskreclaim", bound by name when it is there.
class DiskSpaceLibrary {
 public:
  virtual ~DiskSpaceLibrary() = default;
  virtual void Space_InitDll(int32_t drive_mask, uint8_t delete_alarm_files, int32_t reserve,
                             int16_t circular_space) = 0;
  virtual void Space_EraseLongTimeFile() = 0;
  virtual void Space_UnInitDll() = 0;
};
// The library loaded by name; a stand-in that does nothing when it is absent.
std::unique_ptr<DiskSpaceLibrary> LoadDiskSpaceLibrary();

}  // namespace rec
