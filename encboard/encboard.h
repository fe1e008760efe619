// Exports of the encoder-board library (processor bring-up, tear-down,
// restart and the small queries about processors and channel handles). The
// names are the library's own; the export table adds the channel operations.
#pragma once
#include <cstdint>

#include "simhw/tmman.h"

namespace plat {
class Event;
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

}  // extern "C"
