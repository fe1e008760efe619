// Sending and pacing: what the worker sends each client at each tick of its
// pacing interval, within the tick's byte budget, in a fixed order (the rest
// of a packet that the socket took only in part, queued packets, speech, a
// piece of video), and the pacing table. Everything here runs on the worker
// thread with the slot's mutex held, except wake_worker.
#pragma once
#include <cstdint>

#include "vidhost/vidhost_app.h"

namespace vidhost::sender {

// Results besides byte counts.
constexpr int kNoBudget = -100;
constexpr int kSendError = -1;

// The pacing table: NetBreadth (kbit/s) to tick interval (ms) and budget
// (bytes per tick). 32..512 kbit/s are paced every 30 ms; any other value is
// unlimited: 4,096 bytes every 20 ms.
struct Pacing {
  uint16_t interval_ms;
  uint16_t budget;
};
Pacing pacing_for(uint32_t net_breadth);
// The smallest budget worth another pass.
constexpr int kMinPassBudget = 51;

// The pieces of one tick, each returning bytes sent (speech: bytes taken from
// the AudioRing), 0 (nothing to send), kNoBudget or kSendError (the code in
// app().last_socket_error).
int send_frame_piece(ClientSlot& s, int budget);
int send_audio(ClientSlot& s, int budget);
int send_tick(ClientSlot& s, int budget);

// Bytes that went to the socket since the last reset (the pass byte count).
int pass_bytes();
void reset_pass_bytes();

// The worker's sending pass for one slot: at each tick a new budget; between
// ticks what is left of the tick's budget serves data that arrived since.
void send_pass(ClientSlot& s);
// Milliseconds until the slot next has budget for data it holds; -1 when it
// holds nothing to send.
int ms_until_due(ClientSlot& s);

// New data for some client: the worker runs its passes now instead of at its
// next timed wake.
void wake_worker();
// True once after wake_worker (the worker's wait predicate).
bool take_wake();
// How long the worker may sleep: until the earliest slot is due, at most
// `idle_ms`.
int worker_wait_ms(int idle_ms);

}  // namespace vidhost::sender
