// The recorder's configuration files in "C:\Vql-Video": VqlCamera.ini
// ([Camera_<n>]), VqlRecorder.ini ([Recorder_Camera_<n>], [Defend]),
// VqlSystem.ini ([System], [StatusRetain], [VidHost]; [Operate] is the
// journal's), and "Status.txt" in the program folder (motion-area and
// video-mask cells). Outside programs write most keys and read some; the
// names, types and widths here are what they rely on.
//
// Every key is read from the file at each read (nothing is cached); a missing
// file, section or key, or a malformed number, gives the default. An
// integer's range test applies to the whole value read; a value that passes
// is then kept in its field's width.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rec {

inline constexpr int kCameras = 64;
inline constexpr int kCells = 768;  // 32 columns x 24 rows
inline constexpr const char* kCameraIni = "C:\\Vql-Video\\VqlCamera.ini";
inline constexpr const char* kRecorderIni = "C:\\Vql-Video\\VqlRecorder.ini";
inline constexpr const char* kSystemIni = "C:\\Vql-Video\\VqlSystem.ini";
inline constexpr const char* kStatusFileName = "Status.txt";

using CellMask = std::array<uint8_t, kCells>;

struct CameraSettings {
  uint16_t Card = 0;
  uint16_t Channel = 0;
  std::string CameraTitle;
  bool Active = false;
  bool Sequencing = false;
  bool MotionDetectionEnable = false;
  uint16_t Sensitivity = 90;
  uint8_t DyncDelay = 5;
  bool ShowAtAllTime = false;
  uint8_t DetectionInterval = 3;
  CellMask VideoMask{};
  uint32_t MaskColor = 0;
  bool EnableMask = false;
  bool MaskInRecord = false;
  CellMask MotionArea{};
  uint16_t EddyAngle = 0;
  bool Stretch = false;
  bool ShowTimeLabel = false;
  bool operator==(const CameraSettings&) const = default;
};

struct RecordSchedule {
  bool WkDaySch = false;
  uint16_t WkDayStartTime = 0, WkDayEndTime = 0;
  uint8_t WkDayFS = 25;
  bool WkDaySch_s = false;
  uint16_t WkDayStartTime_s = 0, WkDayEndTime_s = 0;
  uint8_t WkDayImgQua = 0;
  bool WkendSch = false;
  uint16_t WkendStartTime = 0, WkendEndTime = 0;
  uint8_t WkendFS = 25;
  bool WkendSch_s = false;
  uint16_t WkendStartTime_s = 0, WkendEndTime_s = 0;
  uint8_t WkendImgQua = 0;
  bool AlarmOn = false;
  uint16_t AlarmRecordingSec = 5;
  bool AlarmNOpen = false;
  uint8_t AlarmFs = 25;
  bool PreAlarmOn = false;
  uint16_t PreAlarmSec = 0;
  uint8_t AlarmImgQua = 0;
  uint8_t InstantFs = 25;
  uint16_t DataRate = 500;
  uint16_t Compress = 7;
  int32_t Compression = 1;
  uint8_t InstantImgQua = 0;
  bool DropNoise = false;
  uint8_t HardDropNoise = 0;
  bool AlmSchOn = false;
  uint16_t AlmSchStartTime1 = 0, AlmSchEndTime1 = 1439;
  uint16_t AlmSchStartTime2 = 0, AlmSchEndTime2 = 0;
  uint8_t Audio = 255;
  bool operator==(const RecordSchedule&) const = default;
};

struct DefendSwitch {
  bool Active = false;
  uint8_t Port = 0;
  bool NOpen = false;
  bool operator==(const DefendSwitch&) const = default;
};

struct RecorderOptions {
  // VqlSystem.ini [System]
  uint8_t DwellTime = 2;
  uint8_t DisplayTimeFormat = 0;
  bool LogoutContinue = false;
  bool StatusRetain = false;
  bool RLogoutContinue = false;
  bool PTZLogoutContinue = false;
  bool AllowOperatorExit = false;
  bool Alm_BlueVideo = false;
  bool Alm_LoginError = false;
  uint16_t MaxLogSize = 2;
  uint16_t MaxRecordFileTime = 15;
  uint16_t StampPos = 4;
  std::string StampColorName = "clWhite";
  uint32_t StampColor = 0xFFFFFF;
  bool AutoStartLogon = false;
  std::string AutoLoginUser = "OPERATOR";
  std::string COMM = "COM1";
  uint8_t CLoseLockDelayTime = 10;
  bool FastRecordMode = false;
  bool CancelVideoMaskInAlarm = false;
  bool FullScreen = true;
  bool HDMemoryMode = false;
  uint8_t ExceptStartAlarm = 0;
  uint8_t ExceptStartAlarmOut = 128;
  bool EnabHDMinSpace = false;
  uint32_t HDMinSpace = 100;
  uint8_t BackupMode = 0;
  uint8_t PTZType = 0;
  int32_t RecordResolution = 1;
  int32_t RecordingMode = 1;
  bool KeepCopy = false, BlueVideoCheck = false, ShowInfactSize = false, Almsnapshot = false;
  bool EnableToolsBar = true, RecordStateIsColor = true;

  // Registry options (registry_options.h)
  bool AlarmAlert = true;
  bool DisableWindow = true;
  bool OutAlarmCaller = true;
  bool MotionDetectAlarm = true;
  bool BlueDetectAlarm = true;
  bool DeleteAlarmFiles = false;
  bool PTZ = false;
  int32_t Drive = -1;
  int32_t CirCularSpace = 1000;
  bool PowerOffOn = false;
  uint16_t PowerOffMinute = 0;
  bool RebootOn = false;
  uint16_t RebootMinute = 0;
  bool CMOSCheckTime = false;
  uint8_t DogType = 0;
  uint8_t DogInCard = 1;  // 1..8 after reading
  bool DogEnable = false;
  uint8_t ResponseTime = 6;
  bool operator==(const RecorderOptions&) const = default;
};

// Cameras and schedules are indexed 1..64 (0 unused).
struct Configuration {
  std::array<CameraSettings, kCameras + 1> cameras{};
  std::array<RecordSchedule, kCameras + 1> schedules{};
  DefendSwitch defend;
  RecorderOptions options;
  bool operator==(const Configuration&) const = default;
};

// ---- Key tables: shared by readers, writers and tests ----

enum class KeyKind { Bool, Int, String };
// How a read value is corrected; applied to the whole value read.
struct KeyRule {
  enum Type { None, OutsideGives, Clamp, AboveGives, AtLeastGives, Custom } type = None;
  int64_t lo = 0, hi = 0, value = 0;
  int64_t (*fn)(int64_t) = nullptr;
};
template <class R>
using KeyField = std::variant<bool R::*, uint8_t R::*, uint16_t R::*, uint32_t R::*, int32_t R::*,
                              std::string R::*>;
template <class R>
struct KeyDef {
  const char* name;
  KeyKind kind;
  int bits;  // 8, 16 or 32 for integers
  int64_t def;
  const char* text_def;  // strings
  KeyRule rule;
  KeyField<R> field;
  int group;  // which reader reads it (see the tables)
};

// [Camera_<n>] groups: 0 LoadCameraSettings, 1 Sequencing (LoadSystemSettings).
const std::vector<KeyDef<CameraSettings>>& camera_keys();
// [Recorder_Camera_<n>] groups: 0 LoadRecorderSettings, 1 alarm schedules, 2 Audio.
const std::vector<KeyDef<RecordSchedule>>& schedule_keys();
// [System] groups: 0 every read, 1 first time only.
const std::vector<KeyDef<RecorderOptions>>& system_keys();
const std::vector<KeyDef<DefendSwitch>>& defend_keys();

// Applies a rule and cuts the value to its width.
int64_t apply_rule(const KeyRule& rule, int64_t v);
int64_t cut_to_width(int64_t v, int bits);

// ---- Readers ----
void LoadCameraSettings(Configuration& c);
void LoadRecorderSettings(Configuration& c);
void LoadAlarmSchedules(Configuration& c);
void LoadSystemSettings(Configuration& c, bool first_time);
void LoadCellMasks(Configuration& c);
// Only CameraTitle and Active, as after a camera-settings program's report.
void ReloadCameraTitles(Configuration& c);
// The cameras of VqlCamera.ini whose Card or Channel holds a value no card or
// channel has: no number, or a number outside the keys' ranges other than 0
// (no card, no channel). The readers take such a value as 0, so the camera
// is none; these lines say which, once: "Camera <n> (<title>) cannot record:
// card <Card> channel <Channel> is no card and channel (cards 1..16,
// channels 1..4)", the values as the file holds them ("none" for a key that
// is missing or empty).
std::vector<std::string> ImpossibleCardChannelLines(const Configuration& c);

// "clWhite", "clRed", ..., a decimal or "$"/"0x" hex number; nullopt when
// it names no colour.
std::optional<uint32_t> colour_from_name(std::string_view name);

// ---- Status.txt ----
std::string StatusFilePath();
// Cells set (byte exactly 1) to the 24 row values, bit c-1 for column c.
std::array<int32_t, 24> cells_to_rows(const CellMask& cells);
CellMask rows_to_cells(const std::array<int32_t, 24>& rows);
bool SaveMotionArea(const Configuration& c, int camera);
bool SaveVideoMask(const Configuration& c, int camera);

// ---- Whole-record writers (a site's first configuration) ----
// Every key of the camera's [Camera_<n>], of its [Recorder_Camera_<n>], and
// of [System], as the readers read them back.
bool SaveCameraSettings(const Configuration& c, int camera);
bool SaveRecorderSettings(const Configuration& c, int camera);
bool SaveSystemSettings(const Configuration& c);

// ---- Writers of VqlCamera.ini ----
bool SaveMotionSettings(const Configuration& c, int camera);
bool SaveMaskSettings(const Configuration& c, int camera);

// ---- [StatusRetain] ----
inline constexpr std::array<uint8_t, 10> kPaneCounts = {0, 1, 4, 6, 7, 8, 9, 16, 32, 0};
struct StatusRetainState {
  uint8_t MonitorMode = 0;
  bool FullScreen = false;
  bool SEQ = false;
  std::array<bool, kCameras + 1> RecordCamera{};  // kept manual recordings, 1..64
  // The pane words of MonitorMode when the kept list passed every test.
  std::optional<std::vector<uint16_t>> MonitorCamera;
};
// Reads the kept state when the StatusRetain option is on; else defaults.
StatusRetainState LoadStatusRetain(bool status_retain_on);
// True when words can replace the pane words of mode.
bool monitor_camera_valid(const std::vector<uint16_t>& words, uint8_t mode);
// Hex bytes, two upper-case digits per byte, and back (stops at the first
// pair that is not hex).
std::string to_hex_bytes(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> from_hex_bytes(std::string_view text);

struct PaneEntry {
  uint16_t word;  // camera in the low 11 bits
  bool shown;
};
struct StatusRetainNow {
  uint8_t MonitorMode = 0;
  bool SEQ = false;
  std::vector<PaneEntry> panes;  // of the current layout; empty when none
  std::array<bool, kCameras + 1> ManualOn{};
  bool FullScreen = false;
};
// Writes one key (items 1..5); other items write nothing. Item 3 returns the
// pane words as written (the caller's pane table takes them).
bool SaveStatusRetain(int item, const StatusRetainNow& now,
                      std::vector<uint16_t>* words_written = nullptr);

// ---- [VidHost] (the video server's; read here for completeness) ----
struct VidHostSettings {
  int32_t Registry = 0;
  std::string RegistryServer = "ERROR";
  int32_t Encrypt = 0;
  int32_t Recompress = 1;
};
VidHostSettings LoadVidHostSettings();

}  // namespace rec
