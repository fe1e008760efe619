// Vidhost, the network video server library: its exported C functions and the
// records and window messages through which the capture-card library and the
// recorder's main window meet it.
//
// The server listens on TCP port 1999, or on the port that the key "Port" of
// section "VidHost" in "C:\Vql-Video\VQLSystem.ini" names (0 takes any free
// port; tests use this). The key is read when the server starts up, with the
// other keys of that section.
#pragma once
#include <cstdint>

#include "platform/messages.h"

#define VIDHOST_API extern "C" __attribute__((visibility("default")))

// Posted to the host window.
constexpr uint32_t WM_VIDHOST_VIEWING = 6579;  // wParam 1/0, lParam card * 10 + channel
constexpr uint32_t WM_VIDHOST_CONTROL = 6581;  // wParam 3, 4, 5 (see below); 1, 2, 100 to the status window

// One channel as the capture-card library describes it. On a 32-bit build this
// is the 28-byte record (pointers of 4 bytes); here the pointers have the
// machine's width and the record is passed as one struct.
struct VideoOptionRecord {
  int32_t reserved;                // 0
  const uint16_t* picture;         // kinds 1 and 2: the current 16-bit RGB picture
  uint8_t kind;                    // 1, 2 own compression; 5 other server; 6 card stream; else not served
  uint8_t zero;
  uint16_t width;                  // 352 for kind 6; kind 5: low byte the other server's channel
  uint16_t height;                 // 288, or 240
  uint16_t pad;
  const uint8_t* speech_buffer;    // kinds 1 and 2: 128 blocks of 4,096 bytes
  uint32_t speech_base;            // kinds 1 and 2: position base of the speech counter
  const uint32_t* speech_counter;  // kinds 1 and 2: the producer's position
};

VIDHOST_API int Create_Video_Servoice(const VideoOptionRecord* records);
VIDHOST_API int Close_Video_Servoice();
VIDHOST_API void Set_NetServer_Option(int net_channel, int card, int channel, const char* title);
VIDHOST_API int Set_Video_Option(int net_channel, VideoOptionRecord record);
VIDHOST_API int Set_Msg_Hanel(plat::Hwnd host);
VIDHOST_API void Fill_Compress_Data(int card, int channel, int count, const uint8_t* block, int unused,
                                    int stream_kind);
VIDHOST_API void Fill_Bit_Data(int card, int channel, int count, const uint8_t* picture, int unused1,
                               int unused2);
VIDHOST_API int Do_Server_Thread(int card, int channel);
VIDHOST_API int Can_Listen();
VIDHOST_API void Stop_Listen();
