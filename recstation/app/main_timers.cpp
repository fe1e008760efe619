// MainTimer (1 s) and AlarmTime (300 ms) of the main window.
#include <cstdio>

#include "platform/files.h"
#include "recstation/app/main_form.h"
#include "recstation/devices/card_calls.h"

namespace rec {
namespace {

// Whole seconds only, the fraction dropped: 10.9 s counts as 10. The result is negative when the
// wall clock was set back, and then no "more than" test below holds.
int64_t whole_seconds(plat::WallTime from, plat::WallTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Sets the flag again however the scope is left.
struct IdleAgain {
  bool& flag;
  ~IdleAgain() { flag = true; }
};

}  // namespace

std::string ClockText(const plat::LocalTime& t, bool am_pm) {
  char buf[64];
  if (am_pm) {
    // Hours 0 and 12 both show as 12: hour 0 gives 12 AM, hour 13 gives 01 PM.
    const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d\r%02d:%02d:%02d %s", t.year, t.month, t.day, h12,
                  t.minute, t.second, t.hour < 12 ? "AM" : "PM");
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d\r%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  return buf;
}

void TMainFrm::MainTimerTimer() {
  main_timer_ticks_.fetch_add(1);
  const auto cfg = config_.snapshot();
  const RecorderOptions& o = cfg->options;
  const plat::WallTime now = plat::clock().wall();
  const plat::LocalTime lt = plat::to_local(now);

  parts_.screen->SetClock(ClockText(lt, o.DisplayTimeFormat == 1));
  if (whole_seconds(LastTickTime, now) > kStallSeconds && !plat::is_window(Slots.get(2)) && !cards_down_)
    restore_overlay();
  // Must come after the stall test above, which measures the gap since the previous tick.
  LastTickTime = now;
  if (serial_) serial_->SerialPump();
  retry_net_starts();

  // The minute of the day is compared, so 23:30 is 1410. The grace period keeps a recorder that
  // has just started within that minute from closing again at once. Power-off wins when both
  // minutes are equal.
  if (whole_seconds(StartTime, now) > kPowerGraceSeconds) {
    const int minute = lt.hour * 60 + lt.minute;
    uint8_t kind = kExitNone;
    if (o.PowerOffOn && minute == o.PowerOffMinute) kind = kExitPowerOff;
    else if (o.RebootOn && minute == o.RebootMinute) kind = kExitReboot;
    if (kind != kExitNone) {
      CloseAllowed = true;
      ExitKind = kind;
      plat::post_message(hwnd_, plat::WM_CLOSE, 0, 0);
      // Without this, later ticks in the same minute would post the close again.
      plat::kill_timer(hwnd_, kMainTimerId);
      main_timer_on_ = false;
      MainTimerIdle = true;
      return;
    }
  }

  // A tick that arrives while an earlier one is still in the steps below stops here. The clock,
  // the serial pump and the exit check above have run by then.
  if (!MainTimerIdle) return;
  MainTimerIdle = false;
  // An exception in the steps below still reaches the exception logger, but
  // no longer leaves the guard set for good.
  IdleAgain idle{MainTimerIdle};

  int32_t drive_mask = o.Drive;
  std::vector<SmallDrive> small;
  const int use = CheckRecordDrives(drive_mask, UsableFreeMb, &DriveSpace, &small);
  say_small_drives(small, false);
  // Any other result keeps the previous DiskUse and display.
  if (use > 0) {
    DiskUse = use;
    parts_.screen->ShowDiskUse(use);
  }
  parts_.alarms->AlarmSoundPass(UsableFreeMb, LoginFailed);
  retry_unopened_channels();
  Sequence.Tick(hwnd_, o.DwellTime, parts_.screen->MotionOrMaskDialogOpen());
  if (!parts_.screen->PictureDialogOpen() && !cards_down_) channels_->CardPictureTick(pictures_);
  if (o.BackupMode == 0 && parts_.disk) parts_.disk->Space_EraseLongTimeFile();
  if (Slots.get(2) != 0 && !plat::is_window(Slots.get(2))) {
    // Cleared before posting, so one vanished window gives one notification.
    Slots.set(2, 0);
    plat::post_message(hwnd_, WM_RECORDER_NOTIFY, 5, 0);
  }
}

void TMainFrm::AlarmTimeTimer() {
  if (AlarmTimeTag == 1) {
    plat::kill_timer(hwnd_, kAlarmTimerId);
    return;
  }
  // Stopped for the length of the pass and set again at the end, so the interval counts from the
  // end of a pass. With AlarmTimeTag at 1 it is not set again.
  plat::kill_timer(hwnd_, kAlarmTimerId);
  alarm_passes_.fetch_add(1);
  // Exceptions end here so that set_timer below is still reached; otherwise one throw would stop
  // the alarm passes.
  try {
    if (StateLampTag == 4) {
      StateLampTag = LastRunAbnormal ? 5 : 3;
      parts_.screen->SetStateLamp(StateLampTag);
    }
    if (WatchdogRunning && !WatchdogTestActive) parts_.alarms->FeedCardWatchdogs();
    parts_.alarms->AlarmInputPass();
    parts_.alarms->UpdateAlarmOutputs(false);
    if (ListenCard != PreviousListenCard) {
      // The range test comes first because k indexes scan_.cards; card 0 stands for no card.
      const auto present = [&](int k) { return k >= 1 && k <= kMaxCards && scan_.cards[size_t(k)].present; };
      if (PreviousListenCard != 0 && present(PreviousListenCard))
        parts_.alarms->SetListenOutput(PreviousListenCard, false);
      if (ListenCard != 0 && present(ListenCard)) parts_.alarms->SetListenOutput(ListenCard, true);
      PreviousListenCard = ListenCard;
    }
  } catch (...) {
  }
  plat::set_timer(hwnd_, kAlarmTimerId, kAlarmTimerInterval);
}

}  // namespace rec
