// The operator record, shared by every program that checks an operator: the
// recorder, the control-panel applet and the settings program that writes
// the records. Header only and free of the rest of the recorder, so that
// another program includes it and gets the same key text, the same record
// layout and the same password pad.
//
// A record is the REG_BINARY value named after the operator under
// HKEY_USERS ".Default\Software\Orvn\TKX5100-8Q\OPERATOR": 12 bytes, the
// rights word big-endian, then 8 bytes of password pad.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rec {

inline constexpr const char* kOperatorKey = ".Default\\Software\\Orvn\\TKX5100-8Q\\OPERATOR";
// The text the password pad is cut from (31 ASCII characters). Chosen once;
// the recorder, the applet and the writer of the records must agree on it.
inline constexpr std::string_view kOperatorKeyText = "Kz7Qm2Vx9Lr4Tb8Hn3Wc6Pd1Yf5Js0G";
static_assert(kOperatorKeyText.size() == 31);

// The rights word's bits.
enum OperatorRight : uint32_t {
  RightConfigApplet = 0x001,
  RightUtility = 0x002,
  RightJournal = 0x004,
  RightVideoMask = 0x008,
  RightPlayback = 0x010,
  RightExit = 0x020,
  RightDesktop = 0x040,
  RightQuality = 0x080,
  RightListen = 0x100,
  RightRecord = 0x200,
  RightWindowList = 0x400,
  RightMotionSetup = 0x800,
};
inline constexpr uint32_t kAllRights = 0xFFFFFFFFu;

inline constexpr size_t kOperatorRecordSize = 12;
inline constexpr size_t kPasswordPadSize = 8;

struct OperatorRecord {
  uint32_t rights = 0;
  std::array<uint8_t, kPasswordPadSize> pad{};

  // Exactly 12 bytes make a record; anything else is malformed.
  static std::optional<OperatorRecord> parse(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size != kOperatorRecordSize) return std::nullopt;
    OperatorRecord r;
    r.rights = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    for (size_t j = 0; j < kPasswordPadSize; ++j) r.pad[j] = bytes[4 + j];
    return r;
  }
  std::array<uint8_t, kOperatorRecordSize> bytes() const {
    std::array<uint8_t, kOperatorRecordSize> b{};
    b[0] = uint8_t(rights >> 24);
    b[1] = uint8_t(rights >> 16);
    b[2] = uint8_t(rights >> 8);
    b[3] = uint8_t(rights);
    for (size_t j = 0; j < kPasswordPadSize; ++j) b[4 + j] = pad[j];
    return b;
  }
};

// The key text's character number (from 1) where the password's 8-character
// window starts: 1 for an empty password, else (last byte + length + 1) mod
// 24, 0 counting as 1. The password is in code page 936 bytes.
inline size_t PasswordWindowStart(std::string_view password) {
  if (password.empty()) return 1;
  const size_t s = (size_t(static_cast<unsigned char>(password.back())) + password.size() + 1) % 24;
  return s == 0 ? 1 : s;
}

// The window combined with the password's first (at most 8) bytes. For a
// password shorter than 8 the byte after it is the window's own character,
// the end mark; the bytes after that are the window's too (a writer may put
// anything there, the check ignores them).
inline std::array<uint8_t, kPasswordPadSize> PasswordPad(std::string_view password) {
  const size_t start = PasswordWindowStart(password);
  std::array<uint8_t, kPasswordPadSize> b{};
  for (size_t j = 0; j < kPasswordPadSize; ++j) b[j] = uint8_t(kOperatorKeyText[start - 1 + j]);
  for (size_t j = 0; j < password.size() && j < kPasswordPadSize; ++j)
    b[j] ^= static_cast<unsigned char>(password[j]);
  return b;
}

// How many pad bytes the check compares: the password's characters and the
// end mark, at most 8.
inline size_t PasswordCompareLength(std::string_view password) {
  return password.size() + 1 < kPasswordPadSize ? password.size() + 1 : kPasswordPadSize;
}

// The check of a typed password (code page 936 bytes) against a record. The
// compared bytes are all looked at whatever differs, so the time taken does
// not tell how much of a guess was right.
inline bool PasswordMatches(const OperatorRecord& record, std::string_view password) {
  const auto pad = PasswordPad(password);
  const size_t n = PasswordCompareLength(password);
  uint8_t diff = 0;
  for (size_t j = 0; j < n; ++j) diff = uint8_t(diff | (pad[j] ^ record.pad[j]));
  return diff == 0;
}

// The record a writer stores for a rights word and a password.
inline OperatorRecord MakeOperatorRecord(uint32_t rights, std::string_view password) {
  OperatorRecord r;
  r.rights = rights;
  r.pad = PasswordPad(password);
  return r;
}

}  // namespace rec
