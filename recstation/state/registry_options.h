// The recorder's registry options under HKEY_USERS: the options key
// ".Default\Software\Orvn\TKX5100-8Q" (switches, drives, daily power
// actions, the time stamp per camera), its "WatchDog" subkey, and per card
// 1..16 the "CARD<k>" subkey with the picture settings and the volume.
//
// Every value is read on its own: a missing value or one of another type
// keeps the default. Values are names compared without case.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "recstation/state/config.h"

namespace rec {

inline constexpr const char* kOptionsKey = ".Default\\Software\\Orvn\\TKX5100-8q";
inline constexpr const char* kWatchDogKey = ".DEFAULT\\Software\\Orvn\\TKX5100-8Q\\WatchDog";
inline constexpr int kPictureCards = 16;
std::string CardKey(int card);  // ".DEFAULT\Software\Orvn\TKX5100-8Q\CARD<k>"

// The registry options: defaults, then the options key (not created), then
// the watchdog key (created when missing), then the watchdog corrections.
void LoadRegistryOptions(RecorderOptions& o, std::array<CameraSettings, kCameras + 1>& cameras);

// What a configuration tool's end report re-reads: kind 1 the four alarm
// values, 5 "PTZ", 9 "ShowTimeLabel", 14 "Poweroff" and "Reboot". A power
// action whose value is missing or out of range is turned off. Other kinds
// read nothing and return false.
bool ReloadRegistryOptions(int tool_kind, RecorderOptions& o,
                           std::array<CameraSettings, kCameras + 1>& cameras);

// "Poweroff" / "Reboot": 10000 + m with m in 0..1439 is on at minute m.
std::optional<uint16_t> power_minute(int64_t value);

struct PictureValues {
  int8_t brightness = 0;
  int8_t hue = 0;
  uint16_t contrast = 216;
  uint16_t chroma_u = 254;
  uint16_t chroma_v = 180;
  bool operator==(const PictureValues&) const = default;
};
// The 8-byte registry form: two signed bytes, three big-endian 16-bit values.
std::array<uint8_t, 8> PictureQualityRecord(const PictureValues& v);
PictureValues PictureValuesFrom(const uint8_t* record8);

struct CardPictureSettings {
  bool QualityNightOpen = false;
  uint16_t QualityNightStartTime = 1140;
  uint16_t QualityNightEndTime = 360;
  std::array<bool, 4> temp_present{};
  std::array<PictureValues, 4> temp{};
  PictureValues night;
  PictureValues day;
  bool operator==(const CardPictureSettings&) const = default;
};
using CardPictureTable = std::array<CardPictureSettings, kPictureCards + 1>;  // 1..16

void LoadCardPictureSettings(CardPictureTable& cards);
// False when a card key could not be opened or a value not written.
bool SaveCardPictureSettings(const CardPictureTable& cards);
// Per card 1..16: "Volume" (low 8 bits), 5 when missing or not a number value.
std::array<uint8_t, kPictureCards + 1> LoadCardVolume();

}  // namespace rec
