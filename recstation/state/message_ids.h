// The window messages of the recorder's main window (class "Kos_TKX5100_8Q"):
// every number it handles or posts, in one sorted list. The numbers are fixed
// by the programs and libraries that talk to the recorder; keep one constant
// per line, sorted by number.
#pragma once
#include <cstdint>

#include "platform/messages.h"

namespace rec {

inline constexpr const char* kMainWindowClass = "Kos_TKX5100_8Q";

inline constexpr uint32_t WM_ACTIVATE = 6;
inline constexpr uint32_t WM_QUERYENDSESSION = 17;
inline constexpr uint32_t WM_NCHITTEST = 132;
inline constexpr uint32_t WM_MAP_NOTIFY = 1124;
inline constexpr uint32_t WM_WAKE_INSTANCE = 0x0500;  // 1280
inline constexpr uint32_t WM_RECORDER_NOTIFY = 1325;
inline constexpr uint32_t WM_RECORDER_1326 = 1326;     // accepted, no effect
inline constexpr uint32_t WM_MOTION_NOTICE = 1327;     // given to the card library with the motion settings
inline constexpr uint32_t WM_FASTREC_FILEDONE = 1331;
inline constexpr uint32_t WM_CFG_NOTIFY = 1425;
inline constexpr uint32_t kWmRecordModeShown = plat::WM_USER + 0x310;  // 1808, from the recording decision
inline constexpr uint32_t kWmManualCleared = plat::WM_USER + 0x311;    // 1809, from the recording decision
inline constexpr uint32_t kWmAlarmVideoMask = plat::WM_USER + 0x312;   // 1810, from the alarm actions: camera, mask on
inline constexpr uint32_t kWmRecordSpaceFailed = plat::WM_USER + 0x313; // 1811, from the recording control: a write found no room
inline constexpr uint32_t kWmExitRequest = plat::WM_USER + 0x320;      // 1824, SIGTERM or SIGINT: close as the exit dialog does
inline constexpr uint32_t WM_CARD_STREAM = 5024;
inline constexpr uint32_t WM_VIDHOST_VIEWING = 6579;
inline constexpr uint32_t WM_REMOTE_FETCH = 6580;
inline constexpr uint32_t WM_VIDHOST_CONTROL = 6581;
inline constexpr uint32_t WM_ALARM_CALLER = 6582;
inline constexpr uint32_t WM_CARD_EVENT1 = 7024;
inline constexpr uint32_t WM_CARD_EVENT2 = 7025;

// WM_NCHITTEST's answer: the whole window is client area.
inline constexpr plat::LResult HTCLIENT = 1;

}  // namespace rec
