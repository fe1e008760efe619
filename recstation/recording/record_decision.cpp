/*
 * Decides, for each camera, whether it should be recording and under which mode. The schedule,
 * sensor and motion rules are evaluated against the current configuration, and each change of a
 * rule's result is queued as a begin or end code in that camera's ring. A separate step takes one
 * code from the ring, folds it into the camera's source flags and turns the flags into a mode,
 * which is posted to the main window when it changes. EvaluateCamera runs both halves in that
 * order, or clears the ring when the camera may not record. Ring contents are touched only under
 * the camera's slot lock.
 */
#include "recstation/recording/record_decision.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "recstation/devices/card_calls.h"
#include "recstation/state/shared_routines.h"

namespace rec {

// Each source owns its own flag, so an end code clears only that source: a motion end leaves a
// sensor or manual recording running. An unknown code changes nothing.
uint16_t apply_event_code(uint16_t flags, uint8_t code) {
  switch (code) {
    case kEvSensorBegin: return flags | kSrcSensor;
    case kEvManualOn: return flags | kSrcManual;
    case kEvScheduleBegin: return flags | kSrcSchedule;
    case kEvMotionBegin: return flags | kSrcMotion;
    case kEvSensorEnd: return flags & uint16_t(~kSrcSensor);
    case kEvManualOff: return flags & uint16_t(~kSrcManual);
    case kEvScheduleEnd: return flags & uint16_t(~kSrcSchedule);
    case kEvMotionEnd: return flags & uint16_t(~kSrcMotion);
    default: return flags;
  }
}

// Several sources can be set at once, and the order of the tests is their priority: alarm over
// manual over schedule. When motion ends during a manual recording, the mode falls back to manual,
// not to none.
ChannelRecordMode mode_of_flags(uint16_t flags) {
  if (flags & (kSrcSensor | kSrcMotion)) return kModeAlarm;
  if (flags & kSrcManual) return kModeManual;
  if (flags & kSrcSchedule) return kModeSchedule;
  return kModeNone;
}

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kEpochOffsetDays = 25569;

// Days since 1970-01-01 of a civil date.
int64_t days_from_civil(int y, int m, int d) {
  // Counting January and February as the end of the previous year puts the leap day last, so the
  // day-of-year formula needs no leap test. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// True when the ring is full. Positions run from 1 to kRingSlots and equal positions mean empty,
// so one slot always stays free and the ring holds kRingSlots - 1 codes.
bool next_is_read(const RecordEventRing& r) {
  const int32_t next = r.WritePos >= kRingSlots ? 1 : r.WritePos + 1;
  return next == r.ReadPos;
}

void advance(int32_t& pos) { pos = pos >= kRingSlots ? 1 : pos + 1; }

}  // namespace

// Days since 1899-12-30 with the time of day as the fraction: noon on 1970-01-01 gives 25569.5.
double to_date_time(const plat::LocalTime& t) {
  const int64_t days = days_from_civil(t.year, t.month, t.day) + kEpochOffsetDays;
  const int64_t ms = ((int64_t(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
  return double(days) + double(ms) / 86400000.0;
}

// The distance is absolute, so a clock set back does not give a negative age. Part seconds are
// dropped after the rounding: 5.9 s gives 5.
int64_t whole_seconds_between(double a, double b) {
  // Through whole milliseconds, so that 5 s stored as a fraction of a day
  // does not come back as 4.999...
  const int64_t ms = std::llround(std::fabs(a - b) * 86400000.0);
  return ms / 1000;
}

// ---- Rings ----

void RecordRings::push_locked(RecordEventRing& r, uint8_t code, std::atomic<uint64_t>& overflow) {
  if (next_is_read(r)) {
    // Full: the oldest unread code takes effect now instead of being lost.
    r.SourceFlags = apply_event_code(r.SourceFlags, r.EventCodes[size_t(r.ReadPos)]);
    advance(r.ReadPos);
    overflow.fetch_add(1);
  }
  r.EventCodes[size_t(r.WritePos)] = code;
  advance(r.WritePos);
}

void RecordRings::PushRecordEvent(int camera, uint8_t code) {
  if (!valid(camera)) return;
  Slot& s = slots_[size_t(camera)];
  std::lock_guard lk(s.mu);
  push_locked(s.ring, code, overflow_);
}

// Takes at most one code per call, so a begin and an end queued between two passes each show in
// the flags for a pass instead of cancelling out unseen. With nothing queued, the flags stand as
// they are.
uint16_t RecordRings::ConsumeOne(int camera) {
  if (!valid(camera)) return 0;
  Slot& s = slots_[size_t(camera)];
  std::lock_guard lk(s.mu);
  RecordEventRing& r = s.ring;
  if (r.ReadPos != r.WritePos) {
    r.SourceFlags = apply_event_code(r.SourceFlags, r.EventCodes[size_t(r.ReadPos)]);
    advance(r.ReadPos);
  }
  return r.SourceFlags;
}

void RecordRings::Reset(int camera) {
  if (!valid(camera)) return;
  Slot& s = slots_[size_t(camera)];
  std::lock_guard lk(s.mu);
  RecordEventRing& r = s.ring;
  r.WritePos = 1;
  r.ReadPos = 1;
  r.SourceFlags = 0;
  // Clearing these marks makes a rule that is still active count as a new begin at the next
  // QueueRecordEvents, which sets its flag again.
  r.SensorOn = r.ScheduleOn = r.MotionOn = false;
}

RecordEventRing RecordRings::snapshot(int camera) const {
  if (!valid(camera)) return {};
  const Slot& s = slots_[size_t(camera)];
  std::lock_guard lk(s.mu);
  return s.ring;
}

bool RecordRings::SensorOn(int camera) const { return snapshot(camera).SensorOn; }
bool RecordRings::MotionOn(int camera) const { return snapshot(camera).MotionOn; }

// ---- Decision ----

RecordDecision::RecordDecision(ChannelRecordStates& states, RecordRings& rings, CardCalls* calls,
                               DecisionHooks& hooks)
    : states_(states),
      rings_(rings),
      calls_(calls),
      hooks_(hooks),
      config_(std::make_shared<const Configuration>()) {
  // No mode equals -1, so the first decision for each camera is posted even when it is "none".
  shown_mode_.fill(-1);
}

void RecordDecision::set_configuration(std::shared_ptr<const Configuration> config) {
  // A null pointer is ignored, which keeps config_ valid for the rules that dereference it
  // unchecked.
  if (config) config_ = std::move(config);
}

namespace {
bool valid_camera(int camera) { return camera >= 1 && camera <= kCameras; }

bool alarm_windows_allow(const RecordSchedule& s, const plat::LocalTime& now) {
  if (!s.AlmSchOn) return true;
  return InTimeWindow(s.AlmSchStartTime1, s.AlmSchEndTime1, false, now) ||
         InTimeWindow(s.AlmSchStartTime2, s.AlmSchEndTime2, false, now);
}
}  // namespace

bool RecordDecision::ScheduleActive(int camera) {
  if (!valid_camera(camera)) return false;
  const RecordSchedule& s = config_->schedules[size_t(camera)];
  const plat::LocalTime now = plat::local_time();
  const bool weekend = IsWeekend(now);
  const bool sch = weekend ? s.WkendSch : s.WkDaySch;
  const bool sch_s = weekend ? s.WkendSch_s : s.WkDaySch_s;
  bool result = false;
  if (sch) {
    result = weekend ? InTimeWindow(s.WkendStartTime, s.WkendEndTime, true, now)
                     : InTimeWindow(s.WkDayStartTime, s.WkDayEndTime, true, now);
  }
  // The second window is tried only when the first is off or does not match; either one is enough.
  if (!result && sch_s) {
    result = weekend ? InTimeWindow(s.WkendStartTime_s, s.WkendEndTime_s, true, now)
                     : InTimeWindow(s.WkDayStartTime_s, s.WkDayEndTime_s, true, now);
  }
  return result;
}

bool RecordDecision::SensorActive(int camera) {
  if (!valid_camera(camera)) return false;
  const Configuration& c = *config_;
  const RecordSchedule& s = c.schedules[size_t(camera)];
  const plat::LocalTime now = plat::local_time();
  if (!alarm_windows_allow(s, now)) return false;
  // The input that serves as the defend switch raises no sensor alarm of its own.
  if (c.defend.Active && c.defend.Port == camera) return false;
  if (!s.AlarmOn) return false;
  ChannelRecordState& st = states_[size_t(camera)];
  const double t = to_date_time(now);
  // AlarmNOpen gives the resting level, 1 when set and 0 when not; the other level is a trigger.
  // The time is renewed on every evaluation while the trigger lasts, so the hold below counts from
  // its end.
  if (st.SensorLevel.load() != (s.AlarmNOpen ? 1 : 0)) {
    st.SensorTriggerTime = t;
    return true;
  }
  // Holds an alarm that has already begun. With AlarmRecordingSec 10 and a last trigger at
  // 12:00:00, it stays active until just before 12:00:10.
  return rings_.SensorOn(camera) &&
         whole_seconds_between(st.SensorTriggerTime, t) < int64_t(s.AlarmRecordingSec);
}

bool RecordDecision::MotionActive(int camera) {
  if (!valid_camera(camera)) return false;
  if (hooks_.motion_dialog_open(camera)) return false;
  const Configuration& c = *config_;
  const RecordSchedule& s = c.schedules[size_t(camera)];
  const CameraSettings& cam = c.cameras[size_t(camera)];
  ChannelRecordState& st = states_[size_t(camera)];
  const plat::LocalTime now = plat::local_time();
  if (!alarm_windows_allow(s, now)) {
    // Leaving the alarm windows ends motion at once, without the DyncDelay hold.
    if (st.MotionDetectOn.load()) hooks_.stop_motion_detection(camera);
    return false;
  }
  if (cam.MotionDetectionEnable && !st.MotionDetectOn.load()) hooks_.start_motion_detection(camera);
  // Asked on every evaluation: the library clears its flag when asked.
  const int32_t r = calls_ != nullptr ? calls_->Get_VideoCheck_State(cam.Card, cam.Channel) : 0;
  if (!cam.MotionDetectionEnable) return false;
  const double t = to_date_time(now);
  if (r == 1) {
    st.MotionTime = t;
    return true;
  }
  return rings_.MotionOn(camera) &&
         whole_seconds_between(st.MotionTime, t) < int64_t(cam.DyncDelay);
}

bool RecordDecision::DefendAllows() const {
  const DefendSwitch& d = config_->defend;
  if (!d.Active) return true;
  // A port outside 1..64 has no input: it reads as level 0.
  const uint8_t level = valid_camera(d.Port) ? states_[d.Port].SensorLevel.load() : 0;
  return level == (d.NOpen ? 1 : 0);
}

void RecordDecision::QueueRecordEvents(int camera) {
  if (!valid_camera(camera)) return;
  // Each rule runs outside the ring's lock (the motion rule calls the card
  // library); only the state check and the push hold it.
  enum class Edge { None, Begin, End };
  // Queues a code only when the rule's result differs from the ring's mark, so a lasting condition
  // gives one begin and one end. The rule, as an argument, has finished before the lock is taken
  // here; the sensor and motion rules take that same lock themselves to read the mark.
  auto edge = [&](bool active, bool RecordEventRing::*on, uint8_t begin, uint8_t end) {
    RecordRings::Slot& slot = rings_.slots_[size_t(camera)];
    std::lock_guard lk(slot.mu);
    RecordEventRing& r = slot.ring;
    if (active && !(r.*on)) {
      RecordRings::push_locked(r, begin, rings_.overflow_);
      r.*on = true;
      return Edge::Begin;
    }
    if (!active && (r.*on)) {
      RecordRings::push_locked(r, end, rings_.overflow_);
      r.*on = false;
      return Edge::End;
    }
    return Edge::None;
  };

  edge(ScheduleActive(camera), &RecordEventRing::ScheduleOn, kEvScheduleBegin, kEvScheduleEnd);

  const Edge sensor =
      edge(SensorActive(camera), &RecordEventRing::SensorOn, kEvSensorBegin, kEvSensorEnd);
  // The defend switch holds back only the alarm_begin hook: the begin code is already queued, so
  // the camera records anyway. alarm_end is not held back and can come without a begin.
  if (sensor == Edge::Begin && DefendAllows()) hooks_.alarm_begin(camera, AlarmKind::Sensor);
  if (sensor == Edge::End) hooks_.alarm_end(camera, AlarmKind::Sensor);

  const Edge motion =
      edge(MotionActive(camera), &RecordEventRing::MotionOn, kEvMotionBegin, kEvMotionEnd);
  if (motion == Edge::Begin && DefendAllows()) hooks_.alarm_begin(camera, AlarmKind::Motion);
  if (motion == Edge::End) hooks_.alarm_end(camera, AlarmKind::Motion);
}

ChannelRecordMode RecordDecision::DecideRecordMode(int camera) {
  if (!valid_camera(camera)) return kModeNone;
  const ChannelRecordMode mode = mode_of_flags(rings_.ConsumeOne(camera));
  show_mode(camera, mode);
  return mode;
}

void RecordDecision::show_mode(int camera, ChannelRecordMode mode) {
  // The button changes only when the mode does: post only the changes.
  if (shown_mode_[size_t(camera)] == int16_t(mode)) return;
  shown_mode_[size_t(camera)] = int16_t(mode);
  if (main_window_ != 0) plat::post_message(main_window_, kWmRecordModeShown, plat::WParam(camera), mode);
}

// ManualOn is not cleared here but by HandleNotice when the posted message arrives.
void RecordDecision::ResetRing(int camera) {
  if (!valid_camera(camera)) return;
  rings_.Reset(camera);
  // The ring's Manual flag is gone; the record button's mark must go too,
  // or it would show a manual recording that no longer runs.
  if (states_[size_t(camera)].ManualOn.load() && main_window_ != 0)
    plat::post_message(main_window_, kWmManualCleared, plat::WParam(camera), 0);
}

ChannelRecordMode RecordDecision::EvaluateCamera(int camera, bool usable, bool logged_in) {
  if (!valid_camera(camera)) return kModeNone;
  if (usable && (logged_in || config_->options.RLogoutContinue)) {
    QueueRecordEvents(camera);
    // Up to three codes can be queued above but one is consumed, so the mode may lag. If schedule
    // and motion begin together, this pass gives schedule mode and the next one alarm.
    return DecideRecordMode(camera);
  }
  ResetRing(camera);
  show_mode(camera, kModeNone);
  return kModeNone;
}

bool RecordDecision::HandleNotice(ChannelRecordStates& states, const plat::Msg& msg) {
  if (msg.message != kWmRecordModeShown && msg.message != kWmManualCleared) return false;
  const int camera = int(msg.wparam);
  // A notice with a bad camera number still counts as handled, but changes nothing.
  if (!valid_camera(camera)) return true;
  if (msg.message == kWmManualCleared) states[size_t(camera)].ManualOn.store(false);
  return true;
}

}  // namespace rec
