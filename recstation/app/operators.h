// Operator accounts as the start-up and the main window read them: the
// value names of the OPERATOR key, the rights of an operator, and the
// 12-byte record with its scrambled password (read here, written only by
// the site set-up tools).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rec {

inline constexpr const char* kOperatorKey = ".Default\\Software\\Orvn\\TKX5100-8Q\\OPERATOR";
// The text the password pad is cut from; shared with the control-panel
// applet and the outside settings program that writes the records.
inline constexpr const char* kOperatorKeyText = "Kz7Qm2Vx9Lr4Tb8Hn3Wc6Pd1Yf5Js0G";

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

// The operator names in registry order; nullopt when the key is missing.
std::optional<std::vector<std::string>> ListOperators();
// "SUPER" all rights; "OPERATOR" none (RightExit with AllowOperatorExit);
// others their record's word, 0 when missing.
uint32_t OperatorRights(std::string_view name, bool allow_operator_exit);
// The 12-byte record: rights big-endian, then the pad of the password.
std::array<uint8_t, 12> MakeOperatorRecord(uint32_t rights, std::string_view password);
bool CheckOperatorPassword(std::string_view name, std::string_view password);

}  // namespace rec
