// What the main window's start-up, shut-down, timers and message table call
// in the other rooms of the recorder: the recording thread, the alarm actions
// and watchdogs, the launching of the other programs and the remote settings
// dump, the main screen, and the disk-space library. Each is a small
// interface whose defaults do what a recorder without that part does (no
// screen: nothing is drawn; no watchdog: none runs), so the main window works
// headless and in tests with any of them left out.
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
  virtual void StopRecording(int /*camera*/) {}
  // WM_FASTREC_FILEDONE: card x 10 + channel, frame count or -1.
  virtual void WmFastRecFileDone(int32_t /*channel_key*/, int32_t /*frames*/) {}
};

// Alarm inputs and outputs, the watchdogs, the alarm sounds.
class AlarmActions {
 public:
  virtual ~AlarmActions() = default;
  virtual void ReadAlarmIoKinds() {}
  // True when a watchdog runs (it is then fed and stopped at close).
  virtual bool StartCardWatchdogs() { return false; }
  virtual void StopCardWatchdogs() {}
  virtual void FeedCardWatchdogs() {}
  virtual void UpdateAlarmOutputs(bool /*clear*/) {}
  virtual void AlarmInputPass() {}
  // The wanted sound state from the free recording space and the alarms.
  // login_failed: the login dialog's third refusal is not yet undone by a
  // login (the alarm sounds with Alm_LoginError).
  virtual void AlarmSoundPass(uint64_t /*usable_free_mb*/, bool /*login_failed*/) {}
  virtual void SetStartAlarmCounters(int /*sensor*/, int /*output*/) {}
  // Switches a card's listen output through the card controller.
  virtual void SetListenOutput(int /*card*/, bool /*on*/) {}
};

// Starting the outside programs, re-reading settings after a tool's report,
// and the remote settings dump.
class ProgramActions {
 public:
  virtual ~ProgramActions() = default;
  // TiltpadServer and Tiltpad; fills slots 1 and 0.
  virtual void StartPtzPrograms(ProgramWindowSlots& /*slots*/) {}
  virtual void StartAlarmCaller(plat::Hwnd /*main_window*/) {}
  // A configuration tool of this kind ended (WM_CFG_NOTIFY 2).
  virtual void ReloadToolSettings(int /*tool_kind*/) {}
  // True when ReloadToolSettings re-reads the registry itself (it compares
  // the settings before and after); otherwise the main window re-reads them
  // first.
  virtual bool RereadsToolSettings() const { return false; }
  // "system.opt" (WM_REMOTE_FETCH 0x10000); true when written.
  virtual bool WriteSettingsDump() { return false; }
  // The journal extract for the date (yyyymmdd) and further days.
  virtual bool WriteJournalExtract(int32_t /*date*/, int /*further_days*/) { return false; }
  // The registrations of the configuration applet (WM_CFG_NOTIFY) and of
  // the alarm-calling program (WM_ALARM_CALLER); true when taken, false
  // leaves the message to the main window's own handling.
  virtual bool HandleCfgNotify(const plat::Msg& /*m*/) { return false; }
  virtual bool HandleAlarmCaller(const plat::Msg& /*m*/) { return false; }
  // The main window's launch buttons: the playback program, the control-panel
  // applet and the photo manager; false when nothing was started.
  enum class Outside { Playback, ControlPanel, PhotoManager };
  virtual bool StartOutside(Outside /*which*/) { return false; }
  // The map button went down or up (the map program's window, slot 7).
  virtual void MapButton(bool /*down*/) {}
};

// The main screen (panes, buttons, labels). Headless it draws nothing.
class MainScreen {
 public:
  virtual ~MainScreen() = default;
  virtual void BuildMainScreen() {}
  virtual void SetCaption(const std::string& /*caption*/) {}
  virtual void SetClock(const std::string& /*text*/) {}
  virtual void ShowDiskUse(int /*percent*/) {}
  // The watchdog lamp shows this bitmap of the resource module.
  virtual void SetStateLamp(int /*bitmap*/) {}
  virtual void ShowLogoPanel() {}
  // Start-up counted this many existing cameras: the last pane of each
  // bigger layout with more panes than that shows the logo.
  virtual void CamerasCounted(int /*count*/) {}
  virtual void SetAlarmCallButton(bool /*enabled*/) {}
  // WM_WAKE_INSTANCE: restore when minimised, else to the front.
  virtual void Wake() {}
  // The logged-in or logged-out state of the controls.
  virtual void ApplyRights(uint32_t /*rights*/, bool /*logged_in*/) {}
  // A message box owned by the main window (the platform's box headless).
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
  // One step of the sequence display (WM_RECORDER_NOTIFY 8).
  virtual void SequenceStep() {}
  // The operator list of the login form is read again.
  virtual void RefreshOperatorList() {}
  // A camera's motion-area or mask dialog, or the picture dialog, is open.
  virtual bool MotionOrMaskDialogOpen() { return false; }
  virtual bool PictureDialogOpen() { return false; }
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
