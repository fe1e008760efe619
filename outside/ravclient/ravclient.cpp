/*
 * Answers the whole client interface with constants, reading no argument and keeping no state, so
 * the calls need no order and nothing has to be released.
 */
#include "outside/ravclient/ravclient.h"

// Nothing of the other server kind is reachable: start-up fails, every other
// call answers "no client".
RAVCLIENT_API int32_t MP4_ClientSetNetPort(uint16_t, uint16_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientStartup(uint32_t, uint32_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientSetShowMode(int32_t, uint32_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientSetTTL(int32_t) { return 0; }
// The one answer that is not 0: -1 stands where a handle would be returned. The callback is
// neither kept nor called, so no data reaches the caller.
RAVCLIENT_API int32_t MP4_ClientStart(const ClientLinkInfo*, ClientReadDataCallback) { return -1; }
RAVCLIENT_API int32_t MP4_ClientSetBufferNum(int32_t, int32_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientSetPlayDelay(int32_t, int32_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientStartCaptureFile(int32_t, const char*) { return 0; }
RAVCLIENT_API int32_t MP4_ClientStopCapture(int32_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientAudioStart(int32_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientAudioStop(void) { return 0; }
RAVCLIENT_API int32_t MP4_ClientGetState(int32_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientStop(int32_t) { return 0; }
RAVCLIENT_API int32_t MP4_ClientCleanup(void) { return 0; }
RAVCLIENT_API int32_t MP4_ClientGetServerChanNum(const char*) { return 0; }
