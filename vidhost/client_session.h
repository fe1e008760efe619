// A client's session from login to release: what each received packet does
// (the handlers themselves are declared in session_handlers.h, which the
// parser's caller uses), the session's own answers, and the calls it makes
// into the picture side and the talk-back side. All of these run on the
// worker thread with the slot's mutex held.
#pragma once
#include <cstdint>
#include <mutex>

#include "vidhost/session_handlers.h"
#include "vidhost/vidhost_app.h"

namespace vidhost::session {

// A connection that has not logged in and asked for a channel by then is
// closed, so idle sockets cannot hold every slot.
constexpr uint32_t kLoginDeadlineMs = 30000;

// The server's version text in MsgServerVersion.
inline constexpr const char* kServerVersion = "V2.1.2";

// Answers sent to the client.
void send_video_param_accepted(ClientSlot& s, int c, uint8_t kind, uint16_t record_width, uint16_t record_height);
void send_video_param_refused(ClientSlot& s);
void send_challenge(ClientSlot& s);

// Locks slot o while the caller holds another slot. Only the worker (or the
// server's end, after the worker) ever holds two slots; every other holder
// takes a single slot and never waits for a second one. So waiting by
// try_lock cannot deadlock, and slots need no lock order among themselves.
std::unique_lock<std::mutex> lock_other_slot(ClientSlot& o);

// True when a slot other than s with a live socket views net channel c. The
// caller holds s's mutex; the other slots are locked one at a time.
bool other_viewer(const ClientSlot& s, int c);

// --- Calls into the picture side (sending, pacing and recompression) ---
// Defined with the sender (set_bandwidth) and the picture intake (the
// compressors).

// Applies channel index c's bandwidth (its NetBreadth value) to the slot's
// pacing.
void set_bandwidth(ClientSlot& s, int c);
// Start a compressor sequence for the slot from its codec state: 0, or -1
// when the sequence did not start.
int start_rgb_compressor(ClientSlot& s);
int start_i420_compressor(ClientSlot& s);

}  // namespace vidhost::session
