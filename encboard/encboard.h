// Exports of the encoder-board library (processor bring-up, tear-down,
// restart and the small queries about processors and channel handles). The
// names are the library's own; the export table adds the channel operations.
#pragma once
#include <cstdint>

#include "encboard/channel_ops.h"
#include "simhw/tmman.h"

namespace plat {
class Event;
}
namespace encboard {
struct OsdLineRecord;  // processor_record.h
}

extern "C" {

// Brings every processor up. Returns the processor count reported by the
// host library, or 0 when the overlay cannot be set up.
int32_t InitDSPs(void);
// Takes every processor down; returns how many were taken down.
int32_t DeInitDSPs(void);
// Loads and starts the processor program; returns the C-runtime handle, 0 on
// failure. *exit_event receives the event the C-runtime server sets when the
// program ends (closed by Stop).
tmmanHandle Start(tmmanHandle dsp, uint32_t processor, const char* image, plat::Event** exit_event,
                  uint32_t* endianness, uint32_t sequence);
// Waits up to 10 s for the exit event, stops the processor, destroys the
// C-runtime server and closes the event. 0.
int32_t Stop(tmmanHandle dsp, tmmanHandle cruntime, plat::Event* exit_event);
// Brings a silent processor back with its channel's settings: 1, or 0.
int32_t RestartDsp(int32_t processor, int32_t index);
// Restarts the processor of a channel handle on the calling thread: 0, or -19
// when the channel is not running.
int32_t ReInitDsp(int32_t handle);
// Brings one processor up again with reduced defaults: 0, or -1.
int32_t ResetDSP(int32_t processor);
// Takes one processor down: 0.
int32_t ExitDsp(int32_t processor);
// Replaces a running channel's service thread by a new one: 0.
int32_t DspTestSend(int32_t handle);
int32_t GetDSPNum(int32_t ignored);
int32_t GetTotalDSPs(void);
int32_t GetTotalChannels(void);
// The channel handle of a running processor (number + 1), else -1.
int32_t GetChannelHandle(int32_t processor);
// The processor's bring-up result: 20 running, -2 to -9 failure, 0 never tried.
int32_t GetChannelInfo(int32_t processor);

// ---- Channel operations (channel_ops.h: result codes and ChannelRect) ----
// Every operation answers -19 for handle 0, a handle outside the table or one
// whose processor is not running; the byte-valued ones answer 1 then.

int32_t ChannelOpen(int32_t index);
int32_t ChannelClose(int32_t handle);  // -1 for handle 0
int32_t ChannelReset(int32_t handle);
int32_t GetVideoSignal(int32_t handle);  // 1 no signal, 0 signal
void GetTimSta(int32_t handle, uint32_t* first, uint32_t* second);
int32_t StartVideoPreview(int32_t handle, int32_t ignored, encboard::ChannelRect* rect,
                          int32_t ignored2, int32_t ignored3, int32_t ignored4);
int32_t StopVideoPreview(int32_t handle);
int32_t SetVideoPara(int32_t handle, int32_t brightness, int32_t contrast, int32_t saturation,
                     int32_t hue);
int32_t GetVideoPara(int32_t handle, uint32_t* standard, int32_t* brightness, int32_t* contrast,
                     int32_t* saturation, int32_t* hue);
int32_t SetSubSmooth(int32_t handle, int32_t on, int32_t level);
uint8_t SetVideoCover(int32_t handle, const uint8_t* mask);  // 768 bytes; 0 done, 1 not usable
int32_t SetRotateAngle(int32_t handle, int32_t angle);
int32_t ZoomViewPset(int32_t handle, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t SetIBPMode(int32_t handle, int32_t key_interval, int32_t ignored, int32_t ignored2,
                   int32_t frame_rate);
int32_t SetFrameRateControl(int32_t handle, int32_t frame_rate, int32_t key_interval);
int32_t SetDefaultQuant(int32_t handle, int32_t quantiser, int32_t ignored, int32_t ignored2);
int32_t SetupQuanlityControl(int32_t handle, int32_t quality);
int32_t SetupBitrateControl(int32_t handle, int32_t bits_per_second);
int32_t SetStreamType(int32_t handle, int32_t type);
int32_t GetStreamType(int32_t handle, uint16_t* type);
int32_t HightdefinitionSet(int32_t handle);
int32_t SetRecMode(int32_t handle, int32_t on);
int32_t whhh(int32_t handle);
int32_t StartMotionDetection(int32_t handle);
int32_t StopMotionDetection(int32_t handle);
int32_t AdjustMotionDetectPrecision(int32_t handle, int32_t precision, int32_t ignored,
                                    int32_t ignored2);
int32_t SetupMotionDetection(int32_t handle, const void* rectangles, int32_t count);  // 0
int32_t MotionAnalyzer(int32_t handle, uint8_t* buffer, int32_t ignored, int32_t ignored2);
uint8_t FrDetect(int32_t handle);
uint8_t BeDetect(int32_t handle, uint8_t* result);  // 48 bytes
int32_t iicRead(int32_t handle, int32_t device, int32_t reg, int32_t* value);
int32_t iicWrite(int32_t handle, int32_t device, int32_t reg, int32_t value);

// ---- On-screen text (osd.h) ----
int32_t SetOsdDisplayMode(int32_t handle, int32_t ignored, int32_t ignored2, int32_t ignored3,
                          const encboard::OsdLineRecord* line_a,
                          const encboard::OsdLineRecord* line_b);
int32_t SetOsd(int32_t handle, int32_t enable);

// ---- Snapshots (snapshot.h) ----
int32_t SnapBitMap(int32_t handle, const char* file_name);  // 0, -1, -19
int32_t SnapHightdefinitionBitMap(int32_t ignored, const char* ignored2);
int32_t LoadYUVFromBmpFile(const char* name, int32_t, int32_t, int32_t, int32_t);
int32_t SaveYUVToBmpFile(int32_t, int32_t, int32_t, int32_t);
int32_t GetOriginalImage(int32_t, int32_t, int32_t);

// ---- Stream delivery ----
// The window and message number for data and motion notices of all channels
// (a channel takes the number when it is armed). 0.
int32_t RegisterMessageNotifyHandle(uint32_t window, uint32_t message);
// The callback that gets every stored run and speech chunk while a channel
// streams to the network: (channel number, bytes, StreamChunkBlock, 0, 1). 0.
int32_t RegStreamReadCallback(void (*callback)(uint32_t channel, uint32_t bytes, const void* block,
                                               int32_t, int32_t));
// Network streaming of a channel on / off: 0, or -19.
int32_t StartNetVideoCapture(int32_t handle);
int32_t StopNetVideoCapture(int32_t handle);
// The pending stream type and, for a motion event, the motion grid record
// (412 bytes, 346 for NTSC). *length: the buffer's size (0: 0x20000), then the
// bytes written. 0; -19 for a channel not running; -1 when the buffer is too
// small for the grid (nothing is taken then).
int32_t ReadStreamData(int32_t handle, void* buffer, uint32_t* length, uint32_t* type);
// The latest raw picture (352x288 I420, 152,064 bytes) once: 1 with *length
// 152,064, or 1 with *length 0 when no new picture came; 0 when the channel
// is not running or the buffer (*length on entry, when not 0) is too small.
int32_t ReadBitStreamData(int32_t handle, void* buffer, uint32_t* length);
// The D1 counterpart: its picture lies beyond the mapped block, so none is
// offered: 1 with *length 0; 0 when the channel is not running.
int32_t ReadHDBitStreamData(int32_t handle, void* buffer, uint32_t* length);

}  // extern "C"
