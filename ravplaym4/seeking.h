// The key-frame index of a file and the operations that move the play
// position: to a frame number, one picture back, to a time, to a fraction
// of the file.
#pragma once
#include <cstdint>
#include <optional>

#include "ravplaym4/player_port.h"

namespace ravplay {

// Builds the index on the calling thread unless it is ready. Gives up when
// the port's index_stop is set.
bool build_index(PlayerPort& p);
// Starts the index thread (OpenFile with an index callback).
bool start_index_thread(PlayerPort& p);
// Ends the index thread by its flag and joins it.
void end_index_thread(PlayerPort& p);

// Kind 1: frame number; kind 2: time units. At-or-before / at-or-after.
std::optional<KeyFrameEntry> key_at_or_before(const PlayerPort& p, int64_t goal, uint32_t kind);
std::optional<KeyFrameEntry> key_at_or_after(const PlayerPort& p, int64_t goal, uint32_t kind);

// The exports' operations after the port check.
bool get_key_frame_pos(PlayerPort& p, uint32_t value, uint32_t kind, PLAYM4_KEY_FRAME_POS* pos,
                       bool next);
bool set_current_frame_num(PlayerPort& p, uint32_t frame);
bool one_by_one_back(PlayerPort& p);
bool set_played_time_ex(PlayerPort& p, uint32_t ms);
bool set_play_pos(PlayerPort& p, float position);
float get_play_pos(PlayerPort& p);

}  // namespace ravplay
