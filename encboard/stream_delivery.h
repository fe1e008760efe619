// Stream delivery: what the service thread does with each data notice of its
// processor, and the reading side that the capture-card library calls on the
// notify message (motion grid, raw picture) plus the switches of network
// streaming. The exports are declared in encboard.h.
//
// Per data notice, on the processor's service thread, with its lifecycle
// mutex held and its block present:
//  1. the burnt-in text lines and their positions (osd.h); answer a pending
//     detect request once the processor has taken it;
//  2. motion: count the notice while motion detection is on; every third
//     notice with a motion message marks a motion event pending for
//     ReadStreamData and posts the message to the notify window;
//  3. take the video run and the speech chunk out of the rings (refusing
//     positions and lengths outside the rings), hand them to the recorder
//     (which calls the stream callback while the channel streams to the
//     network) and post the stream message, unless the one posted before
//     still waits in the notify window's queue (its reader takes the newest
//     picture).
//
// Motion hand-over: every motion event stays pending until ReadStreamData has
// reported it (type 16 and the grid), however late the reader comes; a reader
// that finds no motion pending gets the stream type as it stands.
#pragma once
#include <cstdint>

#include "encboard/processor_record.h"
#include "encboard/stream_recorder.h"
#include "platform/clock.h"

namespace encboard {

inline constexpr uint32_t kStreamTypeNewData = 0x8000;
inline constexpr uint32_t kStreamTypeMotion = 16;
inline constexpr uint32_t kStreamTypeMotionOld = 8;  // read like 16; nothing sets it
inline constexpr uint32_t kStreamTypeAviHead = 128;
inline constexpr uint32_t kMotionRecordBytes = 412;      // 16-byte head + 22 x 18
inline constexpr uint32_t kMotionRecordBytesNtsc = 346;  // 16-byte head + 22 x 15
inline constexpr uint32_t kDefaultReadLength = 0x20000;
// Motion events kept for a reader that does not read at all; beyond this the
// oldest are forgotten.
inline constexpr int kMaxPendingMotion = 64;

// The service thread's steps.
// Clears the per-thread state (motion count and pending events).
void reset_delivery_state(ProcessorRecord& rec);
// A data notice (steps 1-4 above).
void deliver_data_notice(ProcessorRecord& rec, DspSharedBlock& b, const plat::LocalTime& now);
// A wait that timed out: only the text positions are written.
void deliver_timeout(ProcessorRecord& rec, DspSharedBlock& b);

// The callback registered with RegStreamReadCallback (nullptr when none).
StreamReadCallback registered_stream_callback();

// The live audio monitor: the player installs it; the service thread hands it
// every speech chunk ("01wb" head included) of the processor it plays.
using SpeechMonitor = void (*)(int processor, const uint8_t* chunk, uint32_t bytes);
void set_speech_monitor(SpeechMonitor m, int processor);

}  // namespace encboard
