// ravclient, the network client library of the other kind of video server.
// That library is not available on this system: this stand-in has its
// interface, and its start-up reports failure, so a client that asks for such
// a channel reports its initialisation error and shows nothing.
#pragma once
#include <cstdint>

#define RAVCLIENT_API extern "C" __attribute__((visibility("default")))

// The record passed to MP4_ClientStart (on the library's 32-bit home the
// pointers are 4 bytes; here they have the machine's width).
struct ClientLinkInfo {
  uint8_t channel;
  uint8_t link_mode;
  uint8_t reserved[2];
  const char* server_address;
  const char* user;
  const char* password;
  uint8_t user_check;
  uint8_t reserved2[3];
  uint32_t window;
};

using ClientReadDataCallback = void (*)(int32_t handle, const uint8_t* data, uint32_t length, uint32_t user);

RAVCLIENT_API int32_t MP4_ClientSetNetPort(uint16_t port1, uint16_t port2);
RAVCLIENT_API int32_t MP4_ClientStartup(uint32_t message, uint32_t window);
RAVCLIENT_API int32_t MP4_ClientSetShowMode(int32_t mode, uint32_t colour);
RAVCLIENT_API int32_t MP4_ClientSetTTL(int32_t ttl);
RAVCLIENT_API int32_t MP4_ClientStart(const ClientLinkInfo* info, ClientReadDataCallback cb);
RAVCLIENT_API int32_t MP4_ClientSetBufferNum(int32_t handle, int32_t n);
RAVCLIENT_API int32_t MP4_ClientSetPlayDelay(int32_t handle, int32_t delay);
RAVCLIENT_API int32_t MP4_ClientStartCaptureFile(int32_t handle, const char* path);
RAVCLIENT_API int32_t MP4_ClientStopCapture(int32_t handle);
RAVCLIENT_API int32_t MP4_ClientAudioStart(int32_t handle);
RAVCLIENT_API int32_t MP4_ClientAudioStop(void);
RAVCLIENT_API int32_t MP4_ClientGetState(int32_t handle);
RAVCLIENT_API int32_t MP4_ClientStop(int32_t handle);
RAVCLIENT_API int32_t MP4_ClientCleanup(void);
RAVCLIENT_API int32_t MP4_ClientGetServerChanNum(const char* address);
