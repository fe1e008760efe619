/*
 * Carries alarm inputs, notices, sounds, outputs and watchdog kicks between the cards and the
 * recorder. The timed pass writes input levels into the channel records and drives the outputs
 * from the recording rings; the separate sound step scans for video loss and sets sound_, which
 * the next output update reads. Cards and cameras count from 1. ReadAlarmIoKinds has to run before
 * the other card work, since AlarmIoKind decides whether a card is reached through its chip or its
 * controller, and the pass feeds watchdogs only after StartCardWatchdogs got one running.
 */
#include "recstation/devices/alarm_actions.h"

#include <cstdio>
#include <exception>

#include "platform/ini.h"
#include "platform/sound.h"
#include "recstation/state/message_ids.h"
#include "recstation/devices/card_calls.h"
#include "recstation/devices/controller_link.h"
#include "recstation/state/resource_module.h"

namespace rec {

namespace {
constexpr int kControllerKind = 1;
// The message to the alarm caller holds begin or end in its high part and the cause in its low
// part: 0 sensor, 1 motion, 2 video loss. Motion beginning is 0x10001, video loss ending 0x20002.
constexpr plat::WParam kCallerBegin = 0x10000;
constexpr plat::WParam kCallerEnd = 0x20000;
constexpr uint64_t kDiskFullMb = 90;
constexpr auto kNearlyFullSounds = std::chrono::seconds(30);
constexpr auto kKickInterval = std::chrono::seconds(4);
}  // namespace

std::string FormatThreadStamp(const plat::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d", t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

// ---- The recorder's devices ----

int32_t CardAlarmDevices::ChipRead(int card, int32_t reg, int32_t* value) {
  return calls_.IIC_Read(uint16_t(card), kAlarmChipAddress, reg, value);
}
int32_t CardAlarmDevices::ChipWrite(int card, int32_t reg, int32_t value) {
  return calls_.IIC_Write(uint16_t(card), kAlarmChipAddress, reg, value);
}
int32_t CardAlarmDevices::ReadAlarmInputs(int card, uint8_t* bits) {
  return link_.ReadAlarmInputs(card, bits, kControllerKind);
}
int32_t CardAlarmDevices::SetAlarmOutputs(int card, uint8_t bits) {
  return link_.SetAlarmOutputs(card, bits, kControllerKind);
}
int32_t CardAlarmDevices::StartControllerWatchdog(int card, uint8_t time) {
  return link_.StartControllerWatchdog(card, time, kControllerKind);
}
int32_t CardAlarmDevices::StopControllerWatchdog(int card) {
  return link_.StopControllerWatchdog(card, kControllerKind);
}
int32_t CardAlarmDevices::FeedControllerWatchdog(int card) {
  return link_.FeedControllerWatchdog(card, kControllerKind);
}
int32_t CardAlarmDevices::VideoBlueState(uint16_t card, uint16_t channel) {
  return calls_.Get_CheckVideo_Blue_State(card, channel);
}

// ---- Alarm actions ----

CardAlarms::CardAlarms(AlarmDevices& devices, CardScanState& cards, ChannelRecordStates& states,
                           RecordRings& rings, ConfigStore& config, ProgramWindowSlots& slots,
                           AlarmHooks& hooks, const ResourceModule* resources)
    : devices_(devices), cards_(cards), states_(states), rings_(rings), config_(config),
      slots_(slots), hooks_(hooks), resources_(resources) {}

bool CardAlarms::chip_card(int card) const {
  const int32_t kind = cards_.cards[size_t(card)].AlarmIoKind;
  return kind == 1 || kind == 2;
}

void CardAlarms::ReadAlarmIoKinds() {
  for (int card = 1; card <= cards_.CardCount && card <= kMaxCards; ++card) {
    CardRecord& r = cards_.cards[size_t(card)];
    if (!r.present) continue;
    // Cleared first, so a card whose chip does not answer has kind 0 and goes through the
    // controller.
    r.AlarmIoKind = 0;
    int32_t v = 0;
    if (devices_.ChipRead(card, kChipKind, &v) == 0) r.AlarmIoKind = v;
  }
}

void CardAlarms::AlarmInputPass() {
  int n = 0;
  auto take = [&](uint32_t bits, int count) {
    // Bit 0 is the card's lowest input: after a first card with 6 inputs, bit 0 of the next one
    // goes to camera 7. Bits beyond input 64 are dropped.
    for (int i = 0; i < count; ++i)
      if (n + i + 1 <= kAlarmInputs) states_[size_t(n + i + 1)].SensorLevel.store((bits >> i) & 1);
  };
  for (int card = 1; card <= cards_.CardCount && card <= kMaxCards && n < kAlarmInputs; ++card) {
    const CardRecord& r = cards_.cards[size_t(card)];
    if (!r.present || !r.alarm_io_capable) continue;
    if (chip_card(card)) {
      const int count = r.AlarmIoKind == 1 ? 8 : 6;
      int32_t v = 0;
      if (devices_.ChipRead(card, kChipInputs, &v) == 0) take(uint32_t(v), count);
      // Counted whether or not the read worked, for the same reason as in the other branch.
      n += count;
    } else {
      // A failed read keeps these inputs at their last level but still
      // takes their numbers: the next card's inputs must not slide onto
      // this card's cameras.
      uint8_t bits = 0;
      if (devices_.ReadAlarmInputs(card, &bits) == 0) take(bits, 8);
      n += 8;
    }
  }
}

// A switch that is off or has a port outside 1..64 holds nothing back. Otherwise the port's last
// level decides: 1 lets alarms through when NOpen is set, 0 when it is not.
bool CardAlarms::DefendAllows() const {
  const DefendSwitch d = config_.snapshot()->defend;
  if (!d.Active || d.Port < 1 || d.Port > kAlarmInputs) return true;
  return states_[d.Port].SensorLevel.load() == (d.NOpen ? 1 : 0);
}

void CardAlarms::notify(int camera, AlarmKind kind, bool begin) {
  if (camera < 1 || camera > kCameras) return;
  const auto c = config_.snapshot();
  if (c->options.CancelVideoMaskInAlarm) hooks_.set_video_mask(camera, !begin);
  const bool pass = kind == AlarmKind::Sensor ? c->options.OutAlarmCaller : c->options.MotionDetectAlarm;
  const plat::WParam k = kind == AlarmKind::Sensor ? 0 : 1;
  if (pass) slots_.post_if_live(kSlotSirenline, WM_ALARM_CALLER, (begin ? kCallerBegin : kCallerEnd) + k, camera);
  // The map is told whatever the two options say; they govern only the alarm caller.
  slots_.post_if_live(kSlotMap, WM_MAP_NOTIFY, begin ? 4 : 1, camera);
}

void CardAlarms::AlarmBegin(int camera, AlarmKind kind) {
  if (DefendAllows()) notify(camera, kind, true);
}

// No defend check here, so an alarm that began before the switch turned against it is still ended.
void CardAlarms::AlarmEnd(int camera, AlarmKind kind) { notify(camera, kind, false); }

bool CardAlarms::ScanVideoLoss() {
  const auto c = config_.snapshot();
  bool any = false;
  for (int camera = 1; camera <= kCameras; ++camera) {
    if (hooks_.camera_state(camera) != 1) continue;
    const CameraSettings& cam = c->cameras[size_t(camera)];
    const bool lost = devices_.VideoBlueState(cam.Card, cam.Channel) == 1;
    uint8_t& mark = video_lost_[size_t(camera)];
    // The mark follows the video even when nothing is announced, so a loss that starts while
    // notices are held back is not reported later. Only a change of the mark posts.
    const bool announce = c->options.BlueDetectAlarm && slots_.live(kSlotSirenline) && DefendAllows();
    if (lost) {
      if (mark == 0 && announce)
        slots_.post_if_live(kSlotSirenline, WM_ALARM_CALLER, kCallerBegin + 2, camera);
      mark = 1;
      any = true;
    } else {
      if (mark != 0 && announce)
        slots_.post_if_live(kSlotSirenline, WM_ALARM_CALLER, kCallerEnd + 2, camera);
      mark = 0;
    }
  }
  return any;
}

bool CardAlarms::video_lost(int camera) const {
  return camera >= 1 && camera <= kCameras && video_lost_[size_t(camera)] != 0;
}

AlarmSoundState CardAlarms::UpdateAlarmSound(uint64_t usable_free_mb, bool login_failed) {
  const auto c = config_.snapshot();
  const RecorderOptions& o = c->options;
  const plat::SteadyTime now = plat::clock().monotonic();
  AlarmSoundState w = kSoundSilent;
  // With HDMinSpace 500, 300 MB free gives the nearly-full warning and 80 MB the disk-full one;
  // with HDMinSpace 50, 80 MB free stays silent.
  if (o.BackupMode != 0 && o.EnabHDMinSpace && usable_free_mb < o.HDMinSpace) {
    if (usable_free_mb < kDiskFullMb) {
      w = kSoundDiskFull;
    } else if (sound_ == kSoundDiskNearlyFull) {
      // The nearly-full warning sounds for 30 s once per run.
      if (nearly_full_began_ && now - *nearly_full_began_ < kNearlyFullSounds)
        w = kSoundDiskNearlyFull;
      else
        nearly_full_latched_ = true;
    } else if (!nearly_full_latched_) {
      // Starts the 30 s. The latch is set only when they run out, so a warning cut short by an
      // alarm begins again with a full 30 s.
      w = kSoundDiskNearlyFull;
      nearly_full_began_ = now;
    }
  }
  // Scanned whatever the sound options say, because the scan also posts the notices and updates
  // the marks. Decided last, the alarm overrides both disk sounds.
  const bool lost = ScanVideoLoss();
  if ((lost && o.Alm_BlueVideo) || (login_failed && o.Alm_LoginError)) w = kSoundAlarm;

  // Only a change touches the player, so a looping sound is not restarted at each step.
  if (w != sound_) {
    if (sound_ != kSoundSilent) plat::stop_sound();
    switch (w) {
      case kSoundAlarm:
        if (resources_ != nullptr)
          if (auto wave = resources_->resource("WAVE", "ALARM"))
            plat::play_sound_memory(*wave, plat::PlayMode::Loop);
        break;
      case kSoundDiskNearlyFull:
        plat::play_sound_file(kWillFullWav, plat::PlayMode::Loop);
        break;
      case kSoundDiskFull:
        plat::play_sound_file(kDiskFullWav, plat::PlayMode::Loop);
        break;
      case kSoundSilent:
        break;
    }
    // Set even when no wave was found, so that the outputs still follow the alarm.
    sound_ = w;
  }
  return sound_;
}

uint32_t CardAlarms::UpdateAlarmOutputs(bool clear) {
  uint32_t m = 0;
  for (int camera = 1; camera <= kCameras; ++camera) {
    // Bit 0 is common to every cause: a sensor gives 3, motion 5, both 7; the alarm sound adds 8,
    // so all together make 15.
    if (rings_.SensorOn(camera)) m |= 1 | 2;
    if (rings_.MotionOn(camera)) m |= 1 | 4;
  }
  if (sound_ == kSoundAlarm) m |= 8 | 1;
  if (clear) m = 0;
  // An unchanged mask is not written again, but clear writes its 0 even then, because at start-up
  // output_mask_ says nothing about what the card holds.
  if (!clear && m == output_mask_) return m;
  for (int card = 1; card <= cards_.CardCount && card <= kMaxCards; ++card) {
    const CardRecord& r = cards_.cards[size_t(card)];
    if (!r.present || !r.alarm_io_capable) continue;
    if (chip_card(card))
      devices_.ChipWrite(card, kChipOutputs, int32_t(m));
    else
      devices_.SetAlarmOutputs(card, uint8_t(m));
    // Only the first present card with alarm I/O gets the mask.
    break;
  }
  output_mask_ = m;
  return m;
}

bool CardAlarms::StartCardWatchdogs() {
  const auto c = config_.snapshot();
  watchdog_running_ = false;
  if (!c->options.DogEnable || cards_.CardCount < 1) return false;
  bool any = false;
  for (int card = 1; card <= cards_.CardCount && card <= kMaxCards; ++card) {
    CardRecord& r = cards_.cards[size_t(card)];
    if (!r.present || !r.watchdog_capable) continue;
    // A card that refuses is marked incapable, so later starts, stops and feeds pass it by.
    const int32_t result = chip_card(card) ? devices_.ChipWrite(card, kChipWatchdogTime, c->options.ResponseTime)
                                           : devices_.StartControllerWatchdog(card, c->options.ResponseTime);
    if (result != 0)
      r.watchdog_capable = false;
    else
      any = true;
  }
  watchdog_running_ = any;
  return any;
}

bool CardAlarms::StopCardWatchdogs() {
  if (!config_.snapshot()->options.DogEnable) return false;
  bool any = false;
  for (int card = 1; card <= cards_.CardCount && card <= kMaxCards; ++card) {
    const CardRecord& r = cards_.cards[size_t(card)];
    if (!r.present || !r.watchdog_capable) continue;
    // For the chip, stopping means writing a time of 0.
    const int32_t result = chip_card(card) ? devices_.ChipWrite(card, kChipWatchdogTime, 0)
                                           : devices_.StopControllerWatchdog(card);
    any = any || result == 0;
  }
  return any;
}

void CardAlarms::write_thread_stamp(const char* section, const char* key) {
  plat::write_private_profile_string(section, key, FormatThreadStamp(plat::local_time()), kThreadIniFile);
}

// One camera with 20 failed starts is enough to hold back the kicks of all cards.
bool CardAlarms::recording_starved() const {
  for (int camera = 1; camera <= kCameras; ++camera) {
    // The count is a single byte that the recording thread raises; a read
    // that races it sees the old or the new count, both fine here.
    const uint8_t fails = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(states_[size_t(camera)].StartFailCount)).load();
    if (fails >= kRecordFailStarvesWatchdog) return true;
  }
  return false;
}

// Holding back the kick is itself the signal, since a hardware watchdog that is no longer fed runs
// out. False means that no kick went out, whether switched off, held back or not yet due.
bool CardAlarms::FeedCardWatchdogs() {
  if (!config_.snapshot()->options.DogEnable) return false;
  // Stamped before the checks, so the file shows the pass still running while kicks are held back.
  write_thread_stamp("Thread", "WatchDog");
  if (hooks_.feed_suspended()) return false;
  if (recording_starved()) {
    write_thread_stamp("Error", "RecordError");
    return false;
  }
  if (hooks_.capture_starved()) {
    write_thread_stamp("Error", "CaptureError");
    return false;
  }
  const plat::SteadyTime now = plat::clock().monotonic();
  // With a pass every 300 ms, a kick falls on about every 14th.
  if (last_kick_ && now - *last_kick_ < kKickInterval) return false;
  watchdog_image_ = 4;
  hooks_.show_watchdog_image(4);
  for (int card = 1; card <= cards_.CardCount && card <= kMaxCards; ++card) {
    const CardRecord& r = cards_.cards[size_t(card)];
    if (!r.present || !r.watchdog_capable) continue;
    if (chip_card(card))
      devices_.ChipWrite(card, kChipWatchdogKick, 0);
    else
      devices_.FeedControllerWatchdog(card);
  }
  last_kick_ = now;
  return true;
}

void CardAlarms::StartWatchdogsAndOutputs() {
  StartCardWatchdogs();
  plat::sleep_ms(10);
  UpdateAlarmOutputs(true);
  // The image then stays 6: AlarmTimePass feeds only while a watchdog runs, and the indicator step
  // acts only on 4.
  if (!watchdog_running_) {
    watchdog_image_ = 6;
    hooks_.show_watchdog_image(6);
  }
}

void CardAlarms::WatchdogIndicatorStep(bool last_run_abnormal) {
  if (watchdog_image_ != 4) return;
  watchdog_image_ = last_run_abnormal ? 5 : 3;
  hooks_.show_watchdog_image(watchdog_image_);
}

void CardAlarms::AlarmTimePass(bool last_run_abnormal) {
  try {
    // Runs before the feed, so the image 4 of a kick stands until the next pass.
    WatchdogIndicatorStep(last_run_abnormal);
    if (watchdog_running_) FeedCardWatchdogs();
    AlarmInputPass();
    UpdateAlarmOutputs(false);
  } catch (const std::exception&) {
    // A pass that fails ends there; the next pass starts afresh.
  }
}

}  // namespace rec
