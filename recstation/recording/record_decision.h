// What each camera should record, decided on every pass of the recording
// thread. Four sources feed it: the schedule windows, the alarm (sensor)
// input, motion reported by the capture-card library and the operator's
// manual command. Each source's changes become event codes in a per-camera
// ring; the mode follows the flags that consumed codes set and clear, one code
// per camera per pass.
//
// Threads: the rules, QueueRecordEvents and DecideRecordMode run on the
// recording thread; PushRecordEvent is also called on the main thread (manual
// on and off). Each ring has its own lock, so that a push, a consume and a
// reset never interleave. Nothing here waits on the main thread: what the
// main window must show is posted to it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/messages.h"
#include "recstation/state/message_ids.h"
#include "recstation/state/config.h"

namespace rec {

class CardCalls;

// RecordEventCode
enum RecordEventCode : uint8_t {
  kEvSensorBegin = 1,
  kEvManualOn = 2,
  kEvScheduleBegin = 3,
  kEvMotionBegin = 4,
  kEvSensorEnd = 11,
  kEvManualOff = 12,
  kEvScheduleEnd = 13,
  kEvMotionEnd = 14,
};

// Bits of SourceFlags.
enum SourceFlag : uint16_t {
  kSrcSensor = 2,
  kSrcManual = 4,
  kSrcSchedule = 8,
  kSrcMotion = 16,
};

enum ChannelRecordMode : uint8_t {
  kModeNone = 0,
  kModeAlarm = 1,
  kModeManual = 2,
  kModeSchedule = 3,
};

inline constexpr int kRingSlots = 50;

struct RecordEventRing {
  uint16_t SourceFlags = 0;
  int32_t WritePos = 1;  // 1..50
  int32_t ReadPos = 1;   // 1..50; empty when equal to WritePos
  bool SensorOn = false;
  bool ScheduleOn = false;
  bool MotionOn = false;
  std::array<uint8_t, kRingSlots + 1> EventCodes{};  // slots 1..50
};

// The flags after consuming code (unknown codes change nothing).
uint16_t apply_event_code(uint16_t flags, uint8_t code);
// Sensor or Motion: 1; Manual: 2; Schedule: 3; else 0.
ChannelRecordMode mode_of_flags(uint16_t flags);

// Date and time as days since 1899-12-30 (fractions are the time of day).
double to_date_time(const plat::LocalTime& t);
// Whole seconds between two date-times, absolute, truncated.
int64_t whole_seconds_between(double a, double b);

// The recorder's run-time record of one camera. Fields that two threads
// touch are atomic; the rest belong to the recording thread (file names,
// times) or to the main thread (zoom).
struct ChannelRecordState {
  std::atomic<bool> Shown{false};
  std::atomic<bool> Recording{false};
  std::atomic<bool> ManualOn{false};
  uint8_t Mode = 0;
  std::string FileName;
  double StartTime = 0;
  std::atomic<uint8_t> SensorLevel{0};
  double SensorTriggerTime = 0;
  double MotionTime = 0;
  uint8_t MotionAreaShow = 0;
  std::atomic<bool> MotionDetectOn{false};
  int32_t Zoom = 100;
  int32_t ZoomLeft = 0;
  int32_t ZoomTop = 0;
  uint8_t StartFailCount = 0;
  std::string NextFileName;
  bool FastPending = false;
  std::string PendingOldName;
  double PendingTime = 0;
  int32_t PendingFrames = 0;
};
using ChannelRecordStates = std::array<ChannelRecordState, kCameras + 1>;  // 1..64

// The per-camera rings, each behind its own lock.
class RecordRings {
 public:
  // Writes code at WritePos and moves it on (1 after 50). A camera outside
  // 1..64 is ignored. When the ring is full (the write would make it look
  // empty), the oldest unread code is applied to the flags first, so that no
  // code is lost: an end code still ends its alarm.
  void PushRecordEvent(int camera, uint8_t code);
  // Consumes at most one code and returns the flags after it.
  uint16_t ConsumeOne(int camera);
  // WritePos = ReadPos = 1, flags and the three states cleared.
  void Reset(int camera);
  RecordEventRing snapshot(int camera) const;
  // The last queued state of the automatic sources (alarm outputs read them).
  bool SensorOn(int camera) const;
  bool MotionOn(int camera) const;
  // Codes applied early because their ring was full (all cameras).
  uint64_t overflow_count() const { return overflow_.load(); }

 private:
  friend class RecordDecision;
  struct Slot {
    mutable std::mutex mu;
    RecordEventRing ring;
  };
  static bool valid(int camera) { return camera >= 1 && camera <= kCameras; }
  static void push_locked(RecordEventRing& r, uint8_t code, std::atomic<uint64_t>& overflow);
  std::array<Slot, kCameras + 1> slots_;
  std::atomic<uint64_t> overflow_{0};
};

enum class AlarmKind { Sensor, Motion };

// What the decision asks of the rest of the recorder. The defaults do
// nothing and report the motion-area dialog closed.
class DecisionHooks {
 public:
  virtual ~DecisionHooks() = default;
  // The camera's motion-area dialog is open (it vetoes motion alarms).
  virtual bool motion_dialog_open(int camera) = 0;
  // Start and stop motion detection; they keep MotionDetectOn.
  virtual void start_motion_detection(int camera) = 0;
  virtual void stop_motion_detection(int camera) = 0;
  // The actions of an alarm's begin (only when the defend switch allows)
  // and end (always).
  virtual void alarm_begin(int camera, AlarmKind) = 0;
  virtual void alarm_end(int camera, AlarmKind) = 0;
};

// Notices the recording thread posts to the main window (wParam camera).
// kWmRecordModeShown: lParam the mode its channel button shows now.
// kWmManualCleared: a ring reset took the camera's manual recording off.
// (numbers in recstation/state/message_ids.h)

class RecordDecision {
 public:
  RecordDecision(ChannelRecordStates& states, RecordRings& rings, CardCalls* calls,
                 DecisionHooks& hooks);

  // The configuration the rules read; the recording thread sets it between
  // passes.
  void set_configuration(std::shared_ptr<const Configuration> config);
  // The main window that receives the notices; 0 sends none.
  void set_main_window(plat::Hwnd h) { main_window_ = h; }

  bool ScheduleActive(int camera);
  bool SensorActive(int camera);
  bool MotionActive(int camera);
  void QueueRecordEvents(int camera);
  ChannelRecordMode DecideRecordMode(int camera);
  // Defend switch off, or the input of its camera at the level NOpen.
  bool DefendAllows() const;

  // One camera's step of a recording-thread pass: when usable and an
  // operator is logged in (or RLogoutContinue is on), queue and decide;
  // otherwise reset the ring (manual mark included) and give 0.
  ChannelRecordMode EvaluateCamera(int camera, bool usable, bool logged_in);
  // The ring reset of an unusable camera or a logout; a manual mark that was
  // on is cleared on the main thread (kWmManualCleared).
  void ResetRing(int camera);

  // The main window's handler for the two notices; true when msg was one.
  static bool HandleNotice(ChannelRecordStates& states, const plat::Msg& msg);

 private:
  void show_mode(int camera, ChannelRecordMode mode);

  ChannelRecordStates& states_;
  RecordRings& rings_;
  CardCalls* calls_;
  DecisionHooks& hooks_;
  std::shared_ptr<const Configuration> config_;
  plat::Hwnd main_window_ = 0;
  std::array<int16_t, kCameras + 1> shown_mode_{};  // -1: not posted yet
};

}  // namespace rec
