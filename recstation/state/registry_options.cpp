/*
 * Moves recorder settings between HKEY_USERS and plain structs. Loading sets defaults first and
 * then overwrites them with the values that can be read, so a missing key or value still leaves
 * usable settings. ReloadRegistryOptions repeats parts of LoadRegistryOptions through the same
 * small readers, so both treat a value alike. The card tables are indexed by card number from 1,
 * and pictures pass through one eight-byte record form in both directions.
 */
#include "recstation/state/registry_options.h"

#include "platform/registry.h"

namespace rec {
namespace {

using plat::RegKey;
using plat::RegRoot;

// A value that cannot be read leaves out as it was, unless on_failure_set asks for failure_value
// instead.
void read_bool(const RegKey& k, const char* name, bool& out, bool on_failure_set = false,
               bool failure_value = false) {
  if (auto v = k.read_dword(name)) {
    out = *v != 0;
  } else if (on_failure_set) {
    out = failure_value;
  }
}

template <class T>
void read_int(const RegKey& k, const char* name, T& out) {
  // Going through int32_t lets a stored 0xFFFFFFFF arrive as -1 in a signed field. No range is
  // checked here.
  if (auto v = k.read_dword(name)) out = static_cast<T>(static_cast<int32_t>(*v));
}

// The two kinds of failure differ on a reload: an unreadable "Alarm Alert" keeps the setting in
// force, while each of the other three turns on.
void read_alarm_values(const RegKey& k, RecorderOptions& o) {
  read_bool(k, "Alarm Alert", o.AlarmAlert);
  read_bool(k, "OutAlarmCaller", o.OutAlarmCaller, true, true);
  read_bool(k, "MotionDetectAlarm", o.MotionDetectAlarm, true, true);
  read_bool(k, "BlueDetectAlarm", o.BlueDetectAlarm, true, true);
}

void read_show_time_label(const RegKey& k, std::array<CameraSettings, kCameras + 1>& cameras) {
  uint8_t buf[20];
  auto n = k.read_binary("ShowTimeLabel", buf, sizeof buf);
  if (!n) return;
  for (size_t i = 0; i < *n; ++i)
    for (int b = 0; b < 8; ++b) {
      // Bit 0 of byte 0 is camera 1, and bit 2 of byte 1 is 1 * 8 + 2 + 1 = camera 11. Bits beyond
      // kCameras are skipped, and cameras beyond the bytes read keep their setting.
      const size_t camera = i * 8 + size_t(b) + 1;
      if (camera <= kCameras) cameras[camera].ShowTimeLabel = (buf[i] >> b & 1) != 0;
    }
}

// Each action is switched off before its value is looked up, so a null key, a missing value and
// one out of range all end as off.
void read_power(const RegKey* k, RecorderOptions& o) {
  auto apply = [&](const char* name, bool& on, uint16_t& minute) {
    on = false;
    minute = 0;
    if (k == nullptr) return;
    if (auto v = k->read_dword(name))
      if (auto m = power_minute(static_cast<int32_t>(*v))) {
        on = true;
        minute = *m;
      }
  };
  apply("Poweroff", o.PowerOffOn, o.PowerOffMinute);
  apply("Reboot", o.RebootOn, o.RebootMinute);
}

}  // namespace

std::string CardKey(int card) { return ".DEFAULT\\Software\\Orvn\\TKX5100-8Q\\CARD" + std::to_string(card); }

std::optional<uint16_t> power_minute(int64_t value) {
  // 10420 gives minute 420 (07:00) and 11439 the last minute, 1439; a plain 420 is refused.
  if (value >= 10000 && value <= 10000 + 1439) return uint16_t(value - 10000);
  return std::nullopt;
}

void LoadRegistryOptions(RecorderOptions& o, std::array<CameraSettings, kCameras + 1>& cameras) {
  o.AlarmAlert = o.DisableWindow = o.OutAlarmCaller = o.MotionDetectAlarm = o.BlueDetectAlarm = true;
  o.DeleteAlarmFiles = o.PTZ = false;
  o.Drive = -1;
  o.CirCularSpace = 1000;
  o.DogType = 0;
  o.DogInCard = 0;
  o.ResponseTime = 6;
  o.DogEnable = false;
  o.PowerOffOn = o.RebootOn = false;
  o.PowerOffMinute = o.RebootMinute = 0;
  o.CMOSCheckTime = false;
  for (auto& c : cameras) c.ShowTimeLabel = false;

  if (auto k = RegKey::open(RegRoot::Users, kOptionsKey, false)) {
    read_alarm_values(*k, o);
    read_bool(*k, "DisableWindow", o.DisableWindow);
    read_bool(*k, "DeleteAlarmFiles", o.DeleteAlarmFiles);
    read_bool(*k, "PTZ", o.PTZ);
    read_int(*k, "Drive", o.Drive);
    read_show_time_label(*k, cameras);
    read_int(*k, "CirCularSpace", o.CirCularSpace);
    read_power(&*k, o);
    read_bool(*k, "CMOSCheckTime", o.CMOSCheckTime);
  }

  // Read as whole numbers, so that the corrections see the value stored.
  int64_t dog_type = 0, dog_in_card = 0, response = 6;
  if (auto k = RegKey::open(RegRoot::Users, kWatchDogKey, true)) {
    if (auto v = k->read_dword("DogType")) dog_type = *v;
    if (auto v = k->read_dword("DogInCard")) dog_in_card = *v;
    read_bool(*k, "Enable", o.DogEnable);
    if (auto v = k->read_dword("ResponseTime")) response = *v;
  }
  // These run even when the key could not be opened. An unknown type falls back to 0. The stored
  // card counts from 0 and the option from 1: 3 becomes 4, and 8 or more becomes card 1.
  o.DogType = dog_type >= 2 ? 0 : uint8_t(dog_type);
  o.DogInCard = uint8_t((dog_in_card >= 8 ? 0 : dog_in_card) + 1);
  // The controller takes response times of 6 to 127.
  o.ResponseTime = uint8_t(response < 6 ? 6 : response > 127 ? 127 : response);
}

bool ReloadRegistryOptions(int tool_kind, RecorderOptions& o,
                           std::array<CameraSettings, kCameras + 1>& cameras) {
  // Checked before the key is opened, so other kinds never touch the registry.
  if (tool_kind != 1 && tool_kind != 5 && tool_kind != 9 && tool_kind != 14) return false;
  auto k = RegKey::open(RegRoot::Users, kOptionsKey, false);
  switch (tool_kind) {
    case 1:
      if (k) read_alarm_values(*k, o);
      break;
    case 5:
      if (k) read_bool(*k, "PTZ", o.PTZ);
      break;
    case 9:
      if (k) read_show_time_label(*k, cameras);
      break;
    case 14:
      // Unlike the cases above, this one also acts when the key cannot be opened: both power
      // actions are then turned off.
      read_power(k ? &*k : nullptr, o);
      break;
  }
  // True means the kind is known, not that a value was read.
  return true;
}

// Must stay the exact inverse of PictureValuesFrom: a contrast of 300 is stored as 1, 44 and read
// back as 1 << 8 | 44.
std::array<uint8_t, 8> PictureQualityRecord(const PictureValues& v) {
  return {static_cast<uint8_t>(v.brightness), static_cast<uint8_t>(v.hue),
          uint8_t(v.contrast >> 8),           uint8_t(v.contrast & 0xFF),
          uint8_t(v.chroma_u >> 8),           uint8_t(v.chroma_u & 0xFF),
          uint8_t(v.chroma_v >> 8),           uint8_t(v.chroma_v & 0xFF)};
}

// Reads r[0] to r[7] unchecked, so the caller must make sure of eight bytes.
PictureValues PictureValuesFrom(const uint8_t* r) {
  PictureValues v;
  v.brightness = static_cast<int8_t>(r[0]);
  v.hue = static_cast<int8_t>(r[1]);
  v.contrast = uint16_t(r[2] << 8 | r[3]);
  v.chroma_u = uint16_t(r[4] << 8 | r[5]);
  v.chroma_v = uint16_t(r[6] << 8 | r[7]);
  return v;
}

void LoadCardPictureSettings(CardPictureTable& cards) {
  for (int c = 1; c <= kPictureCards; ++c) {
    CardPictureSettings& s = cards[size_t(c)];
    s.QualityNightOpen = false;
    s.QualityNightStartTime = 1140;
    s.QualityNightEndTime = 360;
    // Only the flags are cleared; temp keeps its old contents, so an entry counts only while its
    // flag is set.
    s.temp_present.fill(false);
    s.night = PictureValues{};
    s.day = PictureValues{};
    auto k = RegKey::open(RegRoot::Users, CardKey(c), false);
    if (!k) continue;
    read_bool(*k, "QualityNightOpen", s.QualityNightOpen);
    read_int(*k, "QualityNightStartTime", s.QualityNightStartTime);
    read_int(*k, "QualityNightEndTime", s.QualityNightEndTime);
    auto record = [&](const std::string& name) -> std::optional<PictureValues> {
      auto b = k->read_binary(name);
      // A record of any other length is treated as missing, which leaves the defaults for night
      // and day and the flag off for a temp entry.
      if (!b || b->size() != 8) return std::nullopt;
      return PictureValuesFrom(b->data());
    };
    if (auto v = record("NightQuality")) s.night = *v;
    for (int i = 1; i <= 4; ++i)
      if (auto v = record("TempQuality" + std::to_string(i))) {
        s.temp[size_t(i - 1)] = *v;
        s.temp_present[size_t(i - 1)] = true;
      }
    if (auto v = record("Quality")) s.day = *v;
  }
}

bool SaveCardPictureSettings(const CardPictureTable& cards) {
  bool ok = true;
  for (int c = 1; c <= kPictureCards; ++c) {
    const CardPictureSettings& s = cards[size_t(c)];
    auto k = RegKey::open(RegRoot::Users, CardKey(c), true);
    // A card whose key will not open is skipped and the remaining cards are still saved.
    if (!k) {
      ok = false;
      continue;
    }
    auto bin = [&](const std::string& name, const PictureValues& v) {
      const auto r = PictureQualityRecord(v);
      return k->write_binary(name, r.data(), r.size());
    };
    // The write stands left of && so that it runs even after an earlier failure; with ok first,
    // one failed value would stop all later ones.
    ok = k->write_dword("QualityNightOpen", s.QualityNightOpen ? 1 : 0) && ok;
    ok = k->write_dword("QualityNightStartTime", s.QualityNightStartTime) && ok;
    ok = k->write_dword("QualityNightEndTime", s.QualityNightEndTime) && ok;
    ok = bin("NightQuality", s.night) && ok;
    // Entries not flagged present are left as the registry holds them.
    for (int i = 1; i <= 4; ++i)
      if (s.temp_present[size_t(i - 1)]) ok = bin("TempQuality" + std::to_string(i), s.temp[size_t(i - 1)]) && ok;
    ok = bin("Quality", s.day) && ok;
  }
  return ok;
}

std::array<uint8_t, kPictureCards + 1> LoadCardVolume() {
  std::array<uint8_t, kPictureCards + 1> v{};
  for (int c = 1; c <= kPictureCards; ++c) {
    // Set before the key is tried, so a card without a key or value gets 5; a stored 0x10A gives
    // 10. Slot 0 stays 0.
    v[size_t(c)] = 5;
    if (auto k = RegKey::open(RegRoot::Users, CardKey(c), false))
      if (auto d = k->read_dword("Volume")) v[size_t(c)] = uint8_t(*d & 0xFF);
  }
  return v;
}

}  // namespace rec
