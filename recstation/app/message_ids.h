// Numbers of the window messages that the recorder's main window handles or
// that the recorder sends to other programs (sorted by number).
#pragma once
#include <cstdint>

namespace rec {

inline constexpr uint32_t WM_MAP_NOTIFY = 1124;
inline constexpr uint32_t WM_WAKE_INSTANCE = 0x0500;  // 1280
inline constexpr uint32_t WM_RECORDER_NOTIFY = 1325;
inline constexpr uint32_t WM_FASTREC_FILEDONE = 1331;
inline constexpr uint32_t WM_CFG_NOTIFY = 1425;
inline constexpr uint32_t WM_CARD_STREAM = 5024;
inline constexpr uint32_t WM_VIDHOST_VIEWING = 6579;
inline constexpr uint32_t WM_REMOTE_FETCH = 6580;
inline constexpr uint32_t WM_VIDHOST_CONTROL = 6581;
inline constexpr uint32_t WM_ALARM_CALLER = 6582;
inline constexpr uint32_t WM_CARD_EVENT1 = 7024;
inline constexpr uint32_t WM_CARD_EVENT2 = 7025;

}  // namespace rec
