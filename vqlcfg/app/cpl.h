// The control-panel entry of the applet: the shell's messages and the
// description record it fills, with the Win32 numbers and layout (the record
// keeps its 32-bit layout of 244 bytes; handles here are 32-bit).
#pragma once
#include <cstdint>

#include "platform/messages.h"

namespace vqlcfg {

inline constexpr uint32_t CPL_INIT = 1;
inline constexpr uint32_t CPL_GETCOUNT = 2;
inline constexpr uint32_t CPL_INQUIRE = 3;
inline constexpr uint32_t CPL_SELECT = 4;
inline constexpr uint32_t CPL_DBLCLK = 5;
inline constexpr uint32_t CPL_STOP = 6;
inline constexpr uint32_t CPL_EXIT = 7;
inline constexpr uint32_t CPL_NEWINQUIRE = 8;

struct NEWCPLINFO {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwHelpContext;
  uint32_t lData;
  uint32_t hIcon;
  char szName[32];
  char szInfo[64];
  char szHelpFile[128];
};
static_assert(sizeof(NEWCPLINFO) == 244);

// The icon the description names: the applet's "MAINICON".
inline constexpr uint32_t kMainIcon = 1;

}  // namespace vqlcfg

// The one export of the applet's library. Answers 1 to every message;
// CPL_NEWINQUIRE fills the NEWCPLINFO at lParam2, CPL_DBLCLK runs the open
// request (logon, then the configuration window) and returns when it ends.
extern "C" int32_t CPlApplet(plat::Hwnd parent, uint32_t message, intptr_t lParam1, intptr_t lParam2);
