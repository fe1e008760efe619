// The live audio monitor: plays one channel's speech on the PC's sound output.
// StartSAudioOut opens the library's one wave-out player for a channel; the
// channel's service thread then hands each speech chunk it takes to
// audio_out_feed, which queues it either as the chunk's G.729A frames
// (decoded here, since the sound device takes PCM) or as the 16-bit PCM that
// the processor decoded into SpeechPcm. StopSAudioOut and DeInitDSPs close it.
//
// Threads: the caller starts and stops; the service thread feeds; the sound
// output's own thread reports played buffers and lowers the queued count.
// The player's device and decoder are guarded by one mutex; the counts are
// atomics.
#pragma once
#include <cstddef>
#include <cstdint>

#include "encboard/dsp_shared_block.h"

namespace encboard {

// More than this many buffers queued and not yet played: new chunks are
// dropped until buffers come back.
inline constexpr int kAudioOutMaxQueued = 6;

// The processor whose speech is played, or -1 while the player is inactive.
int audio_out_channel();

// Service thread, after the speech chunk went to the recorder: plays it when
// `processor` is the played channel. `chunk` is the whole "01wb" chunk
// (8-byte head and speech bytes); `block` is the processor's shared block,
// whose SpeechPcm holds the same speech decoded (16 bytes per speech byte).
// Returns true when a buffer was queued.
bool audio_out_feed(int processor, const uint8_t* chunk, uint32_t chunk_bytes,
                    const DspSharedBlock* block);

// State for tests and diagnostics.
struct AudioOutState {
  bool active = false;    // StartSAudioOut succeeded and no stop since
  bool open = false;      // a wave-out device is open
  bool raw = false;       // plays the G.729A frames rather than SpeechPcm
  int channel = -1;
  int queued = 0;         // buffers written and not yet returned
  uint32_t written = 0;   // buffers written since the start (reset past 4,096)
  uint32_t returned = 0;  // buffers returned since the start
  uint32_t dropped = 0;   // chunks refused since the start
};
AudioOutState audio_out_state();

}  // namespace encboard

extern "C" {
// Opens the player for the channel: 1 when the sound output opened, 0 when
// it did not, -19 for a handle that names no running channel. The low byte of
// raw chooses the G.729A frames (non-zero) or the processor's decoded PCM.
int32_t StartSAudioOut(int32_t handle, int32_t raw);
// Closes the player: 0, also when it never ran.
int32_t StopSAudioOut(void);
}
