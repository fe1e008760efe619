// What the recorder does around an alarm: reading the cards' alarm inputs,
// telling the alarm-calling program and the map program of sensor, motion
// and video-loss events, the alarm and disk-space sounds, the cards' alarm
// outputs, and the cards' hardware watchdog (start, feed, stop) with its
// trace in "c:\Vql-Video\Thread.ini".
//
// A card reaches its alarm inputs, outputs and watchdog either through the
// alarm chip at address 0x30 of its two-wire bus (alarm I/O kinds 1 and 2)
// or through the card controller (every other kind).
//
// Threads: the passes run on the main thread. The alarm notices of a
// transition may come from the recording thread (the decision runs there);
// they only read the configuration snapshot and post messages.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "recstation/devices/card_scan.h"
#include "recstation/state/window_slots.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config_store.h"

namespace rec {

class CardCalls;
class PciControllerLink;
class ResourceModule;

inline constexpr int32_t kAlarmChipAddress = 0x30;
enum AlarmChipRegister : int32_t {
  kChipKind = 0,
  kChipInputs = 1,
  kChipOutputs = 2,
  kChipWatchdogTime = 3,
  kChipWatchdogKick = 4,
};
inline constexpr int kAlarmInputs = 64;
inline constexpr const char* kThreadIniFile = "c:\\Vql-Video\\Thread.ini";
inline constexpr const char* kWillFullWav = "C:\\Vql-Video\\WillFull.wav";
inline constexpr const char* kDiskFullWav = "C:\\Vql-Video\\DiskFull.wav";
// Failed recording starts of one camera from which the watchdog starves.
inline constexpr uint8_t kRecordFailStarvesWatchdog = 20;

enum AlarmSoundState : uint8_t {
  kSoundSilent = 0,
  kSoundAlarm = 1,
  kSoundDiskNearlyFull = 2,
  kSoundDiskFull = 3,
};

// The card calls the alarm work makes (results 0 success). Device is the
// card number; the controller calls use device kind 1.
class AlarmDevices {
 public:
  virtual ~AlarmDevices() = default;
  virtual int32_t ChipRead(int card, int32_t reg, int32_t* value) = 0;
  virtual int32_t ChipWrite(int card, int32_t reg, int32_t value) = 0;
  virtual int32_t ReadAlarmInputs(int card, uint8_t* bits) = 0;
  virtual int32_t SetAlarmOutputs(int card, uint8_t bits) = 0;
  virtual int32_t StartControllerWatchdog(int card, uint8_t time) = 0;
  virtual int32_t StopControllerWatchdog(int card) = 0;
  virtual int32_t FeedControllerWatchdog(int card) = 0;
  // Get_CheckVideo_Blue_State: 1 when the channel has lost its video.
  virtual int32_t VideoBlueState(uint16_t card, uint16_t channel) = 0;
};

// The recorder's own: the chip through the guarded card calls, the
// controller through the link.
class CardAlarmDevices final : public AlarmDevices {
 public:
  CardAlarmDevices(CardCalls& calls, PciControllerLink& link) : calls_(calls), link_(link) {}
  int32_t ChipRead(int card, int32_t reg, int32_t* value) override;
  int32_t ChipWrite(int card, int32_t reg, int32_t value) override;
  int32_t ReadAlarmInputs(int card, uint8_t* bits) override;
  int32_t SetAlarmOutputs(int card, uint8_t bits) override;
  int32_t StartControllerWatchdog(int card, uint8_t time) override;
  int32_t StopControllerWatchdog(int card) override;
  int32_t FeedControllerWatchdog(int card) override;
  int32_t VideoBlueState(uint16_t card, uint16_t channel) override;

 private:
  CardCalls& calls_;
  PciControllerLink& link_;
};

// What the alarm work needs from the rest of the main window. The defaults
// know no usable camera and show nothing.
class AlarmHooks {
 public:
  virtual ~AlarmHooks() = default;
  virtual uint8_t camera_state(int camera) = 0;
  // The camera's video mask off during an alarm, on again after it.
  virtual void set_video_mask(int camera, bool on) = 0;
  // A card has failed to start a capture five times in a row.
  virtual bool capture_starved() = 0;
  // The watchdog indicator shows image n of the resource module.
  virtual void show_watchdog_image(int n) = 0;
  // The watchdog test message is open: the cards are not kicked.
  virtual bool feed_suspended() = 0;
};

class CardAlarms {
 public:
  CardAlarms(AlarmDevices& devices, CardScanState& cards, ChannelRecordStates& states,
               RecordRings& rings, ConfigStore& config, ProgramWindowSlots& slots,
               AlarmHooks& hooks, const ResourceModule* resources = nullptr);

  // Start-up: every present card's alarm I/O kind from register 0 of its
  // chip (0 when the read fails).
  void ReadAlarmIoKinds();
  // The 300-ms pass over the alarm inputs: levels into the per-camera
  // records, inputs numbered across the cards.
  void AlarmInputPass();
  bool DefendAllows() const;

  // The notices of an alarm transition (the recording decision's hooks).
  // Begin passes only while the defend switch allows; end always.
  void AlarmBegin(int camera, AlarmKind kind);
  void AlarmEnd(int camera, AlarmKind kind);

  // Video loss of every usable camera; true when any camera has lost it.
  bool ScanVideoLoss();
  bool video_lost(int camera) const;

  // The 1-second sound step: the usable free megabytes of the record
  // drives and whether the last login failed. Returns the state now.
  AlarmSoundState UpdateAlarmSound(uint64_t usable_free_mb, bool login_failed);
  AlarmSoundState sound_state() const { return sound_; }

  // Returns the mask written (or kept).
  uint32_t UpdateAlarmOutputs(bool clear);
  uint32_t output_mask() const { return output_mask_; }

  bool StartCardWatchdogs();
  bool StopCardWatchdogs();
  bool FeedCardWatchdogs();
  bool watchdog_running() const { return watchdog_running_; }
  // Start-up: watchdogs started, 10 ms, every output off; indicator 6 when
  // no watchdog runs.
  void StartWatchdogsAndOutputs();
  // The first step of the 300-ms pass: after a kick (indicator 4) the
  // indicator shows 5 when the last run ended abnormally, else 3.
  void WatchdogIndicatorStep(bool last_run_abnormal);
  int watchdog_image() const { return watchdog_image_; }

  // The whole 300-ms pass (indicator, feed, inputs, outputs); exceptions
  // inside it are swallowed.
  void AlarmTimePass(bool last_run_abnormal);

 private:
  bool chip_card(int card) const;
  bool recording_starved() const;
  void notify(int camera, AlarmKind kind, bool begin);
  void write_thread_stamp(const char* section, const char* key);

  AlarmDevices& devices_;
  CardScanState& cards_;
  ChannelRecordStates& states_;
  RecordRings& rings_;
  ConfigStore& config_;
  ProgramWindowSlots& slots_;
  AlarmHooks& hooks_;
  const ResourceModule* resources_;

  std::array<uint8_t, kCameras + 1> video_lost_{};
  AlarmSoundState sound_ = kSoundSilent;
  std::optional<plat::SteadyTime> nearly_full_began_;
  bool nearly_full_latched_ = false;
  uint32_t output_mask_ = 0;
  bool watchdog_running_ = false;
  std::optional<plat::SteadyTime> last_kick_;
  int watchdog_image_ = 0;
};

// "mm-dd hh:mm:ss"
std::string FormatThreadStamp(const plat::LocalTime& t);

}  // namespace rec
