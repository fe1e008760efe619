/*
 * Moves the recorder's settings between ini files and a Configuration, driven by tables that give
 * each key its type, width, default, correction rule, field and group. A load reads the keys of
 * one group: the raw number passes through its rule, is cut to the field's width and is stored. A
 * save turns the fields back into text. The groups let several loads share one ini section without
 * overwriting each other's fields. Cell masks and the retained screen state bypass the tables:
 * they are packed into row integers and hex strings, so there the load and save code must agree on
 * bit and byte order.
 */
#include "recstation/state/config.h"

#include <cstdio>
#include <set>

#include "platform/files.h"
#include "platform/ini.h"
#include "recstation/state/journal.h"

namespace rec {
namespace {

using B = KeyKind;
constexpr KeyRule none{};
// Replaces a value beyond either end instead of moving it to the nearest end: outside(1, 150, 5)
// turns 0 and 151 into 5, while 1 and 150 stay.
constexpr KeyRule outside(int64_t lo, int64_t hi, int64_t v) { return {KeyRule::OutsideGives, lo, hi, v}; }
constexpr KeyRule clamp(int64_t lo, int64_t hi) { return {KeyRule::Clamp, lo, hi, 0}; }
constexpr KeyRule above(int64_t hi, int64_t v) { return {KeyRule::AboveGives, 0, hi, v}; }
// Here lo is the first refused value: at_least(2, 0) keeps 0 and 1 and turns 2 and more into 0.
constexpr KeyRule at_least(int64_t lo, int64_t v) { return {KeyRule::AtLeastGives, lo, 0, v}; }
// The function gets the raw number before any width cut, so it has to deal with negative and
// oversized values itself.
KeyRule custom(int64_t (*fn)(int64_t)) { return {KeyRule::Custom, 0, 0, 0, fn}; }

// 0 or 1 (or a value no byte holds) gives 10.
int64_t close_lock_delay(int64_t v) { return v <= 1 || v > 255 ? 10 : v; }
// 1 (or a value no byte holds) gives 0; 0 and 2..255 stay.
int64_t except_start_alarm(int64_t v) { return v == 1 || v < 0 || v > 255 ? 0 : v; }
// n in 1..15 gives n x 16; anything else 128.
int64_t except_start_alarm_out(int64_t v) { return v >= 1 && v <= 15 ? v * 16 : 128; }

using CS = CameraSettings;
using RS = RecordSchedule;
using RO = RecorderOptions;
using DS = DefendSwitch;

std::string camera_section(int n) { return "Camera_" + std::to_string(n); }
std::string schedule_section(int n) { return "Recorder_Camera_" + std::to_string(n); }

// Puts a value into the field that the table entry points to. The field's own type picks the
// branch at compile time, so a string field takes only text and the others take only v.
template <class R>
void store(R& rec, const KeyDef<R>& k, int64_t v, const std::string& text) {
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(rec.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          rec.*member = text;
        } else if constexpr (std::is_same_v<T, bool>) {
          rec.*member = v != 0;
        } else {
          // The cut uses the width in the table, which therefore has to match the field. With 16
          // bits and no rule, 70000 is stored as 70000 - 65536 = 4464.
          rec.*member = static_cast<T>(cut_to_width(v, k.bits));
        }
      },
      k.field);
}

// Reads one key, corrects it and stores it. A missing key's numeric default takes the same path as
// a value from the file, so a default must be written as the rule's input: ExceptStartAlarmOut has
// 8, which its rule turns into 128.
template <class R>
void read_key(const plat::IniFile& ini, const std::string& section, const KeyDef<R>& k, R& rec) {
  if (k.kind == B::String) {
    store(rec, k, 0, ini.read_string(section, k.name, k.text_def));
    return;
  }
  int64_t v = ini.read_integer(section, k.name, static_cast<int>(k.def));
  if (k.kind == B::Bool) {
    store(rec, k, v != 0 ? 1 : 0, {});
    return;
  }
  // The rule has to see the number before store cuts it. DetectionInterval = 300 is outside 1..150
  // and gives 3; cut to 8 bits first it would be 44 and pass.
  store(rec, k, apply_rule(k.rule, v), {});
}

// Fields whose keys belong to another group keep what they hold, which is what lets a reload leave
// part of a record alone.
template <class R>
void read_group(const plat::IniFile& ini, const std::string& section,
                const std::vector<KeyDef<R>>& keys, int group, R& rec) {
  for (const auto& k : keys)
    if (k.group == group) read_key(ini, section, k, rec);
}

// Gives the text that read_key can read back into the same kind of field: the string itself, 1 or
// 0 for a bool, otherwise a signed decimal.
template <class R>
std::string value_text(const R& rec, const KeyDef<R>& k) {
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_cvref_t<decltype(rec.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return rec.*member;
        } else if constexpr (std::is_same_v<T, bool>) {
          return rec.*member ? "1" : "0";
        } else {
          // A 32-bit field holding 0xFFFFFFFF is written as -1. On loading, cut_to_width turns -1
          // back into 0xFFFFFFFF.
          return std::to_string(static_cast<int32_t>(rec.*member));
        }
      },
      k.field);
}

// Writes only the named keys, so the section's other keys keep their text in the file. A name that
// matches no table entry writes nothing and does not count as a failure, so the lists in the
// callers must spell the names as the tables do.
template <class R>
bool write_keys(const char* file, const std::string& section, const std::vector<KeyDef<R>>& keys,
                std::initializer_list<std::string_view> names, const R& rec) {
  plat::IniFile ini(file);
  bool ok = true;
  // The write stands to the left of && so that it still runs after an earlier one failed; swapped,
  // the first failure would skip all later keys.
  for (std::string_view name : names)
    for (const auto& k : keys)
      if (name == k.name) ok = ini.write_string(section, k.name, value_text(rec, k)) && ok;
  if (!ok) WriteErrorText("Ini write error. FN:" + std::string(file), 0);
  return ok;
}

// Writes the whole table whatever the group, so the record must have had all its groups loaded
// before, or unloaded fields go out with the values they happen to hold. Unlike write_keys it
// leaves no error text; the caller has only the result.
template <class R>
bool write_all(const char* file, const std::string& section, const std::vector<KeyDef<R>>& keys,
               const R& rec) {
  plat::IniFile ini(file);
  bool ok = true;
  for (const auto& k : keys) ok = ini.write_string(section, k.name, value_text(rec, k)) && ok;
  return ok;
}

}  // namespace

// Writes the values in memory, not those once read: a Card that loading set to 0 goes into the
// file as 0. A camera outside 1..kCameras is refused before anything is indexed or opened.
bool SaveCameraSettings(const Configuration& c, int camera) {
  if (camera < 1 || camera > kCameras) return false;
  return write_all(kCameraIni, "Camera_" + std::to_string(camera), camera_keys(),
                   c.cameras[size_t(camera)]);
}

// Covers the camera's schedule section with its alarm schedule and Audio keys. The Defend section
// of the same file is not written here.
bool SaveRecorderSettings(const Configuration& c, int camera) {
  if (camera < 1 || camera > kCameras) return false;
  return write_all(kRecorderIni, "Recorder_Camera_" + std::to_string(camera), schedule_keys(),
                   c.schedules[size_t(camera)]);
}

// The stamp colour goes out as StampColorName; the number in StampColor is worked out again by
// LoadSystemSettings and has no key of its own.
bool SaveSystemSettings(const Configuration& c) {
  return write_all(kSystemIni, "System", system_keys(), c.options);
}

// Keeps the low bits as an unsigned number, so the result is never negative: -1 gives 255 for 8
// bits and 4294967295 for 32. The stored Audio default of -1 takes this path.
int64_t cut_to_width(int64_t v, int bits) {
  if (bits >= 32) return static_cast<int64_t>(static_cast<uint32_t>(v));
  return v & ((int64_t(1) << bits) - 1);
}

// Corrects a raw number before it is cut to its field. Besides read_key,
// ImpossibleCardChannelLines uses it to test a value against the range in the table.
int64_t apply_rule(const KeyRule& r, int64_t v) {
  switch (r.type) {
    case KeyRule::None: return v;
    case KeyRule::OutsideGives: return v < r.lo || v > r.hi ? r.value : v;
    // Clamping moves a value to the nearer end, so Sensitivity 5 becomes 10 and 250 becomes 100.
    case KeyRule::Clamp: return v < r.lo ? r.lo : v > r.hi ? r.hi : v;
    // A negative value is a very large one in an unsigned field.
    case KeyRule::AboveGives: return v < 0 || v > r.hi ? r.value : v;
    // The bound itself is refused: with at_least(5, 0), 4 stays and 5 gives 0.
    case KeyRule::AtLeastGives: return v < 0 || v >= r.lo ? r.value : v;
    case KeyRule::Custom: return r.fn(v);
  }
  return v;
}

// The columns are name, kind, width in bits, numeric default, text default, rule, field and group;
// the width counts only for Int keys. Group 0 is read by LoadCameraSettings, group 1 by
// LoadSystemSettings. The table is built on the first call and lives until the program ends, so
// pointers into it stay valid.
const std::vector<KeyDef<CameraSettings>>& camera_keys() {
  static const std::vector<KeyDef<CS>> k = {
      {"Card", B::Int, 16, 0, nullptr, outside(1, 16, 0), &CS::Card, 0},
      {"Channel", B::Int, 16, 0, nullptr, outside(1, 4, 0), &CS::Channel, 0},
      {"CameraTitle", B::String, 0, 0, "", none, &CS::CameraTitle, 0},
      {"Active", B::Bool, 0, 0, nullptr, none, &CS::Active, 0},
      {"MotionDetectionEnable", B::Bool, 0, 0, nullptr, none, &CS::MotionDetectionEnable, 0},
      {"Sensitivity", B::Int, 16, 90, nullptr, clamp(10, 100), &CS::Sensitivity, 0},
      {"DyncDelay", B::Int, 8, 5, nullptr, outside(1, 150, 5), &CS::DyncDelay, 0},
      {"ShowAtAllTime", B::Bool, 0, 0, nullptr, none, &CS::ShowAtAllTime, 0},
      {"DetectionInterval", B::Int, 8, 3, nullptr, outside(1, 150, 3), &CS::DetectionInterval, 0},
      {"EnableMask", B::Bool, 0, 0, nullptr, none, &CS::EnableMask, 0},
      {"MaskColor", B::Int, 32, 0, nullptr, none, &CS::MaskColor, 0},
      {"MaskInRecord", B::Bool, 0, 0, nullptr, none, &CS::MaskInRecord, 0},
      {"EddyAngle", B::Int, 16, 0, nullptr, none, &CS::EddyAngle, 0},
      {"Stretch", B::Bool, 0, 0, nullptr, none, &CS::Stretch, 0},
      {"Sequencing", B::Bool, 0, 0, nullptr, none, &CS::Sequencing, 1},
  };
  return k;
}

// Group 0 is read by LoadRecorderSettings, 1 by LoadAlarmSchedules and 2 by LoadSystemSettings. A
// key moved to another group is therefore refreshed by a different load.
const std::vector<KeyDef<RecordSchedule>>& schedule_keys() {
  static const std::vector<KeyDef<RS>> k = {
      {"WkDaySch", B::Bool, 0, 0, nullptr, none, &RS::WkDaySch, 0},
      {"WkDayStartTime", B::Int, 16, 0, nullptr, none, &RS::WkDayStartTime, 0},
      {"WkDayEndTime", B::Int, 16, 0, nullptr, none, &RS::WkDayEndTime, 0},
      {"WkDayFS", B::Int, 8, 25, nullptr, outside(1, 25, 25), &RS::WkDayFS, 0},
      {"WkDaySch_s", B::Bool, 0, 0, nullptr, none, &RS::WkDaySch_s, 0},
      {"WkDayStartTime_s", B::Int, 16, 0, nullptr, none, &RS::WkDayStartTime_s, 0},
      {"WkDayEndTime_s", B::Int, 16, 0, nullptr, none, &RS::WkDayEndTime_s, 0},
      {"WkDayImgQua", B::Int, 8, 0, nullptr, at_least(2, 0), &RS::WkDayImgQua, 0},
      {"WkendSch", B::Bool, 0, 0, nullptr, none, &RS::WkendSch, 0},
      {"WkendStartTime", B::Int, 16, 0, nullptr, none, &RS::WkendStartTime, 0},
      {"WkendEndTime", B::Int, 16, 0, nullptr, none, &RS::WkendEndTime, 0},
      {"WkendFS", B::Int, 8, 25, nullptr, outside(1, 25, 25), &RS::WkendFS, 0},
      {"WkendSch_s", B::Bool, 0, 0, nullptr, none, &RS::WkendSch_s, 0},
      {"WkendStartTime_s", B::Int, 16, 0, nullptr, none, &RS::WkendStartTime_s, 0},
      {"WkendEndTime_s", B::Int, 16, 0, nullptr, none, &RS::WkendEndTime_s, 0},
      {"WkendImgQua", B::Int, 8, 0, nullptr, at_least(2, 0), &RS::WkendImgQua, 0},
      {"AlarmOn", B::Bool, 0, 0, nullptr, none, &RS::AlarmOn, 0},
      {"AlarmRecordingSec", B::Int, 16, 5, nullptr, above(600, 600), &RS::AlarmRecordingSec, 0},
      {"AlarmNOpen", B::Bool, 0, 0, nullptr, none, &RS::AlarmNOpen, 0},
      {"AlarmFs", B::Int, 8, 25, nullptr, outside(1, 25, 25), &RS::AlarmFs, 0},
      {"PreAlarmOn", B::Bool, 0, 0, nullptr, none, &RS::PreAlarmOn, 0},
      {"PreAlarmSec", B::Int, 16, 0, nullptr, none, &RS::PreAlarmSec, 0},
      {"AlarmImgQua", B::Int, 8, 0, nullptr, at_least(2, 0), &RS::AlarmImgQua, 0},
      {"InstantFs", B::Int, 8, 25, nullptr, outside(1, 25, 25), &RS::InstantFs, 0},
      {"DataRate", B::Int, 16, 500, nullptr, outside(100, 2000, 500), &RS::DataRate, 0},
      {"Compress", B::Int, 16, 7, nullptr, outside(1, 31, 7), &RS::Compress, 0},
      {"Compression", B::Int, 32, 1, nullptr, none, &RS::Compression, 0},
      {"InstantImgQua", B::Int, 8, 0, nullptr, at_least(2, 0), &RS::InstantImgQua, 0},
      {"DropNoise", B::Bool, 0, 0, nullptr, none, &RS::DropNoise, 0},
      {"HardDropNoise", B::Int, 8, 0, nullptr, at_least(5, 0), &RS::HardDropNoise, 0},
      {"AlmSchOn", B::Bool, 0, 0, nullptr, none, &RS::AlmSchOn, 1},
      {"AlmSchStartTime1", B::Int, 16, 0, nullptr, none, &RS::AlmSchStartTime1, 1},
      {"AlmSchEndTime1", B::Int, 16, 1439, nullptr, none, &RS::AlmSchEndTime1, 1},
      {"AlmSchStartTime2", B::Int, 16, 0, nullptr, none, &RS::AlmSchStartTime2, 1},
      {"AlmSchEndTime2", B::Int, 16, 0, nullptr, none, &RS::AlmSchEndTime2, 1},
      {"Audio", B::Int, 8, -1, nullptr, none, &RS::Audio, 2},
  };
  return k;
}

// Group 0 is read on each LoadSystemSettings, group 1 only on the first one, so a changed
// BackupMode or PTZType in the file has no effect on a later reload.
const std::vector<KeyDef<RecorderOptions>>& system_keys() {
  static const std::vector<KeyDef<RO>> k = {
      {"DwellTime", B::Int, 8, 2, nullptr, outside(2, 120, 2), &RO::DwellTime, 0},
      {"DisplayTimeFormat", B::Int, 8, 0, nullptr, none, &RO::DisplayTimeFormat, 0},
      {"LogoutContinue", B::Bool, 0, 0, nullptr, none, &RO::LogoutContinue, 0},
      {"StatusRetain", B::Bool, 0, 0, nullptr, none, &RO::StatusRetain, 0},
      {"RLogoutContinue", B::Bool, 0, 0, nullptr, none, &RO::RLogoutContinue, 0},
      {"PTZLogoutContinue", B::Bool, 0, 0, nullptr, none, &RO::PTZLogoutContinue, 0},
      {"AllowOperatorExit", B::Bool, 0, 0, nullptr, none, &RO::AllowOperatorExit, 0},
      {"Alm_BlueVideo", B::Bool, 0, 0, nullptr, none, &RO::Alm_BlueVideo, 0},
      {"Alm_LoginError", B::Bool, 0, 0, nullptr, none, &RO::Alm_LoginError, 0},
      {"MaxLogSize", B::Int, 16, 2, nullptr, outside(1, 10, 2), &RO::MaxLogSize, 0},
      {"MaxRecordFileTime", B::Int, 16, 15, nullptr, clamp(1, 60), &RO::MaxRecordFileTime, 0},
      {"StampPos", B::Int, 16, 4, nullptr, outside(1, 4, 4), &RO::StampPos, 0},
      {"StampColor", B::String, 0, 0, "clWhite", none, &RO::StampColorName, 0},
      {"AutoStartLogon", B::Bool, 0, 0, nullptr, none, &RO::AutoStartLogon, 0},
      {"AutoLoginUser", B::String, 0, 0, "OPERATOR", none, &RO::AutoLoginUser, 0},
      {"COMM", B::String, 0, 0, "COM1", none, &RO::COMM, 0},
      {"CLoseLockDelayTime", B::Int, 8, 10, nullptr, custom(close_lock_delay), &RO::CLoseLockDelayTime, 0},
      {"FastRecordMode", B::Bool, 0, 0, nullptr, none, &RO::FastRecordMode, 0},
      {"CancelVideoMaskInAlarm", B::Bool, 0, 0, nullptr, none, &RO::CancelVideoMaskInAlarm, 0},
      {"FullScreen", B::Bool, 0, 1, nullptr, none, &RO::FullScreen, 0},
      {"HDMemoryMode", B::Bool, 0, 0, nullptr, none, &RO::HDMemoryMode, 0},
      {"ExceptStartAlarm", B::Int, 8, 0, nullptr, custom(except_start_alarm), &RO::ExceptStartAlarm, 0},
      {"ExceptStartAlarmOut", B::Int, 8, 8, nullptr, custom(except_start_alarm_out), &RO::ExceptStartAlarmOut, 0},
      {"EnabHDMinSpace", B::Bool, 0, 0, nullptr, none, &RO::EnabHDMinSpace, 0},
      {"HDMinSpace", B::Int, 32, 100, nullptr, clamp(100, 10000), &RO::HDMinSpace, 0},
      {"RecordResolution", B::Int, 32, 1, nullptr, none, &RO::RecordResolution, 0},
      {"RecordingMode", B::Int, 32, 1, nullptr, none, &RO::RecordingMode, 0},
      {"KeepCopy", B::Bool, 0, 0, nullptr, none, &RO::KeepCopy, 0},
      {"BlueVideoCheck", B::Bool, 0, 0, nullptr, none, &RO::BlueVideoCheck, 0},
      {"ShowInfactSize", B::Bool, 0, 0, nullptr, none, &RO::ShowInfactSize, 0},
      {"Almsnapshot", B::Bool, 0, 0, nullptr, none, &RO::Almsnapshot, 0},
      {"EnableToolsBar", B::Bool, 0, 1, nullptr, none, &RO::EnableToolsBar, 0},
      {"RecordStateIsColor", B::Bool, 0, 1, nullptr, none, &RO::RecordStateIsColor, 0},
      {"BackupMode", B::Int, 8, 0, nullptr, none, &RO::BackupMode, 1},
      {"PTZType", B::Int, 8, 0, nullptr, none, &RO::PTZType, 1},
  };
  return k;
}

// The Port entry has no rule; LoadRecorderSettings checks its range and switches Active off when
// it does not fit.
const std::vector<KeyDef<DefendSwitch>>& defend_keys() {
  static const std::vector<KeyDef<DS>> k = {
      {"Active", B::Bool, 0, 0, nullptr, none, &DS::Active, 0},
      {"Port", B::Int, 8, 0, nullptr, none, &DS::Port, 0},
      {"NOpen", B::Bool, 0, 0, nullptr, none, &DS::NOpen, 0},
  };
  return k;
}

// Loads the cameras and then settles double claims on a capture channel. Sequencing is in group 1
// and is left untouched.
void LoadCameraSettings(Configuration& c) {
  plat::IniFile ini(kCameraIni);
  for (int n = 1; n <= kCameras; ++n) {
    CameraSettings& cam = c.cameras[size_t(n)];
    read_group(ini, camera_section(n), camera_keys(), 0, cam);
    // Asks whether the key exists, so only a camera without the key gets a made-up title; the
    // table's default is an empty text and could not tell the two cases apart.
    if (!ini.value_exists(camera_section(n), "CameraTitle"))
      cam.CameraTitle = "Camera " + std::to_string(n);
  }
  // The first camera that names a card and channel keeps them.
  for (int i = 1; i < kCameras; ++i) {
    const CameraSettings& a = c.cameras[size_t(i)];
    // A camera without a card or channel claims nothing. This also skips cameras that lost their
    // card earlier in the loop, so they cannot take the channel from a later one.
    if (a.Card == 0 || a.Channel == 0) continue;
    for (int j = i + 1; j <= kCameras; ++j) {
      CameraSettings& b = c.cameras[size_t(j)];
      // Only Card is cleared, which is enough to mark the camera as unassigned. If cameras 2, 5
      // and 7 all name card 1 channel 3, camera 2 keeps it and 5 and 7 get card 0.
      if (b.Card == a.Card && b.Channel == a.Channel) b.Card = 0;
    }
  }
}

// Builds one message per camera whose card or channel in the file cannot be right. It reads the
// file again because loading has already turned such values into 0, and a 0 in memory could also
// mean an unassigned camera or a lost double claim. Configuration supplies only the title.
std::vector<std::string> ImpossibleCardChannelLines(const Configuration& c) {
  const plat::IniFile ini(kCameraIni);
  const KeyDef<CS>* card = nullptr;
  const KeyDef<CS>* channel = nullptr;
  for (const auto& k : camera_keys()) {
    // Both names are in the table, so both pointers are set before the lambda below uses them.
    if (std::string_view(k.name) == "Card") card = &k;
    if (std::string_view(k.name) == "Channel") channel = &k;
  }
  // A value that is there and is neither 0 nor within the key's range; one
  // that is no number reads back as either default.
  auto impossible = [&](const std::string& section, const KeyDef<CS>& k) {
    if (ini.read_string(section, k.name, "").empty()) return false;
    const int v = ini.read_integer(section, k.name, 0);
    // Reading with two different defaults exposes text that is no number: abc gives 0 and then 1,
    // while 17 gives 17 both times.
    if (v != ini.read_integer(section, k.name, 1)) return true;
    // The rules of both keys give 0 for a value out of range, so card 17 is reported and card 16
    // is not. A written 0 means not assigned and is no error.
    return v != 0 && apply_rule(k.rule, v) == 0;
  };
  std::vector<std::string> out;
  for (int n = 1; n <= kCameras; ++n) {
    const std::string section = camera_section(n);
    if (!impossible(section, *card) && !impossible(section, *channel)) continue;
    // Shows the raw text of the file, so that the operator finds the same characters there; an
    // absent or empty value appears as none.
    auto as_written = [&](const char* key) {
      const std::string v = ini.read_string(section, key, "");
      return v.empty() ? std::string("none") : v;
    };
    out.push_back("Camera " + std::to_string(n) + " (" + c.cameras[size_t(n)].CameraTitle +
                  ") cannot record: card " + as_written("Card") + " channel " + as_written("Channel") +
                  " is no card and channel (cards " +
                  std::to_string(card->rule.lo) + ".." + std::to_string(card->rule.hi) + ", channels " +
                  std::to_string(channel->rule.lo) + ".." + std::to_string(channel->rule.hi) + ")");
  }
  return out;
}

// Refreshes only the title and the Active mark. Card, Channel and the motion settings stay as they
// are, so the double-claim check need not run again.
void ReloadCameraTitles(Configuration& c) {
  plat::IniFile ini(kCameraIni);
  for (int n = 1; n <= kCameras; ++n) {
    CameraSettings& cam = c.cameras[size_t(n)];
    cam.CameraTitle = ini.read_string(camera_section(n), "CameraTitle", "Camera " + std::to_string(n));
    cam.Active = ini.read_integer(camera_section(n), "Active", 0) != 0;
  }
}

// Reads the group 0 schedule keys and the defend switch. The alarm schedule and Audio fields keep
// their values.
void LoadRecorderSettings(Configuration& c) {
  plat::IniFile ini(kRecorderIni);
  for (int n = 1; n <= kCameras; ++n)
    read_group(ini, schedule_section(n), schedule_keys(), 0, c.schedules[size_t(n)]);
  c.defend = DefendSwitch{};
  read_group(ini, "Defend", defend_keys(), 0, c.defend);
  // The range check needs the number as written, since the stored Port is already cut to 8 bits:
  // 257 would be stored as 1 and look like a valid camera.
  const int port = ini.read_integer("Defend", "Port", 0);
  if (port < 1 || port > kCameras) c.defend.Active = false;
}

void LoadAlarmSchedules(Configuration& c) {
  plat::IniFile ini(kRecorderIni);
  for (int n = 1; n <= kCameras; ++n)
    read_group(ini, schedule_section(n), schedule_keys(), 1, c.schedules[size_t(n)]);
}

// Turns a colour name or number into a value with red in the lowest byte, so clRed is 0x0000FF and
// clBlue 0xFF0000. Names are tried first. Empty text, stray characters and numbers beyond 32 bits
// give no value, and the caller picks the fallback.
std::optional<uint32_t> colour_from_name(std::string_view name) {
  static const std::pair<const char*, uint32_t> kColours[] = {
      {"clBlack", 0x000000},  {"clMaroon", 0x000080},     {"clGreen", 0x008000},
      {"clOlive", 0x008080},  {"clNavy", 0x800000},       {"clPurple", 0x800080},
      {"clTeal", 0x808000},   {"clGray", 0x808080},       {"clSilver", 0xC0C0C0},
      {"clRed", 0x0000FF},    {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
      {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},
      {"clWhite", 0xFFFFFF},  {"clLtGray", 0xC0C0C0},     {"clDkGray", 0x808080},
      {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF},
      {"clMedGray", 0xA4A0A0},
  };
  for (const auto& [n, v] : kColours)
    if (plat::profile_detail::names_equal(name, n)) return v;
  // A number: decimal, or hex after "$" or "0x".
  std::string s(name);
  if (s.empty()) return std::nullopt;
  int base = 10;
  size_t at = 0;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    at = 1;
  }
  if (s.compare(at, 1, "$") == 0) {
    base = 16;
    at += 1;
  } else if (s.compare(at, 2, "0x") == 0 || s.compare(at, 2, "0X") == 0) {
    base = 16;
    at += 2;
  }
  // Catches a sign or hex prefix with no digits after it, such as - or $, which would otherwise
  // come out as 0.
  if (at >= s.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t i = at; i < s.size(); ++i) {
    const char ch = s[i];
    int d = ch >= '0' && ch <= '9' ? ch - '0'
            : base == 16 && ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : base == 16 && ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                    : -1;
    if (d < 0) return std::nullopt;
    v = v * base + d;
    // Checked after each digit, so v stays far below the limit of int64_t however long the text
    // is.
    if (v > 0xFFFFFFFFll) return std::nullopt;
  }
  if (negative) {
    // The limits are those of a signed 32-bit number, except that hex may use all 32 bits:
    // $FFFFFFFF is accepted, 4294967295 is not, and -1 gives 0xFFFFFFFF.
    if (v > 0x80000000ll) return std::nullopt;
    v = -v;
  } else if (base == 10 && v > 0x7FFFFFFF) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Loads the system options and also the per-camera Sequencing and Audio keys, which live in the
// camera and recorder files. On a reload first_time must be false if the running BackupMode and
// PTZType are to survive.
void LoadSystemSettings(Configuration& c, bool first_time) {
  plat::IniFile ini(kSystemIni);
  RecorderOptions& o = c.options;
  read_group(ini, "System", system_keys(), 0, o);
  if (first_time) read_group(ini, "System", system_keys(), 1, o);
  // The comparison below is case-sensitive, so com2 has to become COM2 first; any other port name
  // falls back to COM1.
  for (char& ch : o.COMM)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  if (o.COMM != "COM1" && o.COMM != "COM2") o.COMM = "COM1";
  o.StampColor = colour_from_name(o.StampColorName).value_or(0xFFFFFF);

  plat::IniFile cameras(kCameraIni);
  for (int n = 1; n <= kCameras; ++n)
    read_group(cameras, camera_section(n), camera_keys(), 1, c.cameras[size_t(n)]);
  plat::IniFile recorder(kRecorderIni);
  for (int n = 1; n <= kCameras; ++n)
    read_group(recorder, schedule_section(n), schedule_keys(), 2, c.schedules[size_t(n)]);
}

// ---- Status.txt ----

std::string StatusFilePath() { return plat::path_join(plat::program_dir(), kStatusFileName); }

// Packs the 24 x 32 cells into one integer per row, with column 0 in the lowest bit. Cell 33 is
// row 1, column 1, and so adds 2 to rows[1]. Only a cell equal to 1 counts as set. A set column 31
// makes the integer negative.
std::array<int32_t, 24> cells_to_rows(const CellMask& cells) {
  std::array<int32_t, 24> rows{};
  for (int r = 0; r < 24; ++r) {
    uint32_t bits = 0;
    for (int col = 0; col < 32; ++col)
      if (cells[size_t(r * 32 + col)] == 1) bits |= uint32_t(1) << col;
    rows[size_t(r)] = static_cast<int32_t>(bits);
  }
  return rows;
}

// The inverse of cells_to_rows. The cast to unsigned makes the shift bring in zeros, so a negative
// row gives its column 31 back and every cell is 0 or 1.
CellMask rows_to_cells(const std::array<int32_t, 24>& rows) {
  CellMask cells{};
  for (int r = 0; r < 24; ++r)
    for (int col = 0; col < 32; ++col)
      cells[size_t(r * 32 + col)] = (static_cast<uint32_t>(rows[size_t(r)]) >> col) & 1;
  return cells;
}

namespace {
// The keys run from Row1 to Row24 while the array starts at 0. A missing row reads as 0, so an
// absent section gives an empty mask.
CellMask read_rows(const plat::IniFile& ini, const std::string& section) {
  std::array<int32_t, 24> rows{};
  for (int r = 1; r <= 24; ++r) rows[size_t(r - 1)] = ini.read_integer(section, "Row" + std::to_string(r), 0);
  return rows_to_cells(rows);
}
// Attempts all 24 rows even after a failure, since rows are separate keys; a false result can
// therefore leave a mix of old and new rows in the file.
bool write_rows(const std::string& section, const CellMask& cells) {
  plat::IniFile ini(StatusFilePath());
  const auto rows = cells_to_rows(cells);
  bool ok = true;
  for (int r = 1; r <= 24; ++r) ok = ini.write_integer(section, "Row" + std::to_string(r), rows[size_t(r - 1)]) && ok;
  if (!ok) WriteErrorText("Ini write error. FN:" + StatusFilePath(), 0);
  return ok;
}
bool camera_ok(int camera) { return camera >= 1 && camera <= kCameras; }
}  // namespace

// The motion area's sections are named StatusRetain plus the camera number and lie in the status
// file. They are not the StatusRetain section of the system file that LoadStatusRetain reads.
void LoadCellMasks(Configuration& c) {
  plat::IniFile ini(StatusFilePath());
  for (int n = 1; n <= kCameras; ++n) {
    c.cameras[size_t(n)].MotionArea = read_rows(ini, "StatusRetain " + std::to_string(n));
    c.cameras[size_t(n)].VideoMask = read_rows(ini, "VideoMask " + std::to_string(n));
  }
}

bool SaveMotionArea(const Configuration& c, int camera) {
  if (!camera_ok(camera)) return false;
  return write_rows("StatusRetain " + std::to_string(camera), c.cameras[size_t(camera)].MotionArea);
}

bool SaveVideoMask(const Configuration& c, int camera) {
  if (!camera_ok(camera)) return false;
  return write_rows("VideoMask " + std::to_string(camera), c.cameras[size_t(camera)].VideoMask);
}

// Naming the motion keys keeps the rest of the camera's section, such as Card and Channel, as it
// stands in the file.
bool SaveMotionSettings(const Configuration& c, int camera) {
  if (!camera_ok(camera)) return false;
  return write_keys(kCameraIni, camera_section(camera), camera_keys(),
                    {"MotionDetectionEnable", "Sensitivity", "DyncDelay", "ShowAtAllTime", "DetectionInterval"},
                    c.cameras[size_t(camera)]);
}

bool SaveMaskSettings(const Configuration& c, int camera) {
  if (!camera_ok(camera)) return false;
  return write_keys(kCameraIni, camera_section(camera), camera_keys(),
                    {"EnableMask", "MaskColor", "MaskInRecord"}, c.cameras[size_t(camera)]);
}

// ---- [StatusRetain] ----

std::string to_hex_bytes(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Decodes pairs of hex digits up to the first bad pair and drops an odd last digit: 0AFFx gives
// the bytes 0A and FF. No error is reported, so a caller that needs the whole text must compare
// lengths.
std::vector<uint8_t> from_hex_bytes(std::string_view text) {
  auto digit = [](char ch) {
    return ch >= '0' && ch <= '9' ? ch - '0'
           : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
           : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                    : -1;
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

// Accepts a pane list only when it has exactly the number of panes of the mode and each pane names
// a different camera. The mode is checked first because it indexes kPaneCounts.
bool monitor_camera_valid(const std::vector<uint16_t>& words, uint8_t mode) {
  if (mode < 1 || mode > 8 || words.size() > 64 || words.size() != kPaneCounts[mode]) return false;
  std::set<int> seen;
  for (uint16_t w : words) {
    // The low 11 bits hold the camera number. Flag bits are masked off before the duplicate test,
    // so 0x8003 and 0x0003 count as the same camera.
    const int camera = w & 0x7FF;
    if (camera < 1 || camera > kCameras || !seen.insert(camera).second) return false;
  }
  return true;
}

// Reads the screen state to restore; with the option off it returns the defaults without opening
// the file.
StatusRetainState LoadStatusRetain(bool status_retain_on) {
  StatusRetainState s;
  if (!status_retain_on) return s;
  plat::IniFile ini(kSystemIni);
  const int mode = ini.read_integer("StatusRetain", "MonitorMode", 0);
  s.MonitorMode = mode >= 1 && mode <= 8 ? uint8_t(mode) : 0;
  s.FullScreen = ini.read_integer("StatusRetain", "FullScreen", 0) != 0;
  s.SEQ = ini.read_integer("StatusRetain", "SEQ", 0) != 0;
  // Without a valid monitor mode neither camera list is read, but FullScreen and SEQ are still
  // returned.
  if (s.MonitorMode == 0) return s;
  const auto record = from_hex_bytes(ini.read_string("StatusRetain", "RecordCamera", ""));
  // Byte k, bit b stands for camera k * 8 + b + 1, so 05 as the second byte marks cameras 9 and
  // 11. Bytes after the eighth are ignored, and a text that breaks off still yields the cameras
  // decoded so far.
  for (size_t k = 0; k < record.size() && k < 8; ++k)
    for (int b = 0; b < 8; ++b)
      if (record[k] >> b & 1) s.RecordCamera[k * 8 + size_t(b) + 1] = true;
  // A list that is not whole hex words is ignored as a whole.
  const std::string text = ini.read_string("StatusRetain", "MonitorCamera", "");
  const auto bytes = from_hex_bytes(text);
  std::vector<uint16_t> words;
  // The low byte comes first: the text 0380 gives the bytes 03 and 80 and the word 0x8003.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) words.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
  // The length comparison fails when decoding stopped early or the text has an odd digit, so a
  // damaged list is not taken for a shorter one.
  if (text.size() == 2 * bytes.size() && bytes.size() % 2 == 0 &&
      monitor_camera_valid(words, s.MonitorMode))
    s.MonitorCamera = words;
  return s;
}

// Writes one item of the screen state, chosen by number, from a snapshot of the current state. An
// unknown item returns false without an error text.
bool SaveStatusRetain(int item, const StatusRetainNow& now, std::vector<uint16_t>* words_written) {
  plat::IniFile ini(kSystemIni);
  bool ok = true;
  switch (item) {
    case 1: ok = ini.write_integer("StatusRetain", "MonitorMode", now.MonitorMode); break;
    case 2: ok = ini.write_bool("StatusRetain", "SEQ", now.SEQ); break;
    case 3: {
      std::vector<uint8_t> bytes;
      std::vector<uint16_t> words;
      for (const PaneEntry& p : now.panes) {
        const int camera = p.word & 0x7FF;
        // The top bit is set only for a shown pane with a valid camera; otherwise just the low 11
        // bits are kept. A shown camera 3 becomes 0x8003 and a hidden one 0x0003.
        const uint16_t w = camera >= 1 && camera <= kCameras && p.shown ? uint16_t(camera | 0x8000)
                                                                        : uint16_t(p.word & 0x7FF);
        words.push_back(w);
        bytes.push_back(uint8_t(w & 0xFF));
        bytes.push_back(uint8_t(w >> 8));
      }
      // Handed over before the write, so the caller gets the words even when the write fails; the
      // other items leave the vector untouched.
      if (words_written) *words_written = words;
      ok = ini.write_string("StatusRetain", "MonitorCamera", to_hex_bytes(bytes));
      break;
    }
    case 4: {
      std::vector<uint8_t> bytes(8, 0);
      // Uses the bit layout that LoadStatusRetain reads: camera 10 is bit 1 of the second byte.
      // All 8 bytes are written even when no camera is on, which clears an older list.
      for (int cam = 1; cam <= kCameras; ++cam)
        if (now.ManualOn[size_t(cam)]) bytes[size_t((cam - 1) / 8)] |= uint8_t(1 << ((cam - 1) % 8));
      ok = ini.write_string("StatusRetain", "RecordCamera", to_hex_bytes(bytes));
      break;
    }
    case 5: ok = ini.write_bool("StatusRetain", "FullScreen", now.FullScreen); break;
    default: return false;
  }
  if (!ok) WriteErrorText("Ini write error. FN:" + std::string(kSystemIni), 0);
  return ok;
}

// These keys have no table, so their numbers are taken as read, with no range rule.
VidHostSettings LoadVidHostSettings() {
  plat::IniFile ini(kSystemIni);
  VidHostSettings v;
  v.Registry = ini.read_integer("VidHost", "Registry", 0);
  v.RegistryServer = ini.read_string("VidHost", "RegistryServer", "ERROR");
  // Longer names are cut to 19 characters.
  if (v.RegistryServer.size() > 19) v.RegistryServer.resize(19);
  v.Encrypt = ini.read_integer("VidHost", "Encrypt", 0);
  v.Recompress = ini.read_integer("VidHost", "Recompress", 1);
  return v;
}

}  // namespace rec
