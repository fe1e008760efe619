// Playing a port: play and stop, the read and decode thread, the picture
// queues, the display tick with its speed levels and the sound clock, the
// sound output and its IMA ADPCM decoding, and the pictures' conversions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ravplaym4/player_port.h"

namespace ravplay {

// Rav_PlayM4_Play's steps after the state checks; a failure runs stop().
bool play(PlayerPort& p, PLAYM4_HWND window);
// Rav_PlayM4_Stop's steps (the caller has moved the sound port away).
bool stop(PlayerPort& p);

// One block: read, decode, queue. Returns the sound sub-blocks written when
// there were any, else the pictures.
int process_block(PlayerPort& p);

// The display.
void display_tick(PlayerPort& p);
enum class ShowTo { FreeTail, FreeHead, ReadyHead };
void show_picture(PlayerPort& p, PictureBuffer* b, ShowTo where = ShowTo::FreeTail);
void flush_ready(PlayerPort& p);
// Lets go, as flush_ready does, of the oldest ready pictures while they are
// older than `time` by at most `within` units.
void flush_ready_before(PlayerPort& p, int64_t time, int64_t within);
bool retime(PlayerPort& p);
// Resets the sound output unless the sound waits (seeks).
void reset_sound_unless_waiting(PlayerPort& p);
// Converts picture i of the decoded-pictures area into b.
void convert_picture(PlayerPort& p, int i, PictureBuffer& b, int needed, int given);
// Decodes the collected video sub-blocks of the current block; the pictures
// given, or 0 (error 4 recorded).
int decode_current_block(PlayerPort& p);

// Play controls.
bool change_speed(PlayerPort& p, int step);
bool speed_normal(PlayerPort& p);
bool pause(PlayerPort& p, bool flag);
bool one_by_one(PlayerPort& p);
bool set_volume(PlayerPort& p, uint16_t volume);
bool sound_on(PlayerPort& p);
bool sound_off(PlayerPort& p);

// IMA ADPCM: decodes the n payload bytes (two samples a byte, high nibble
// first) into out, at most max_samples; the rest of out up to max_samples
// is silence. Type 0x1001 starts from a zero state.
void adpcm_decode(AdpcmState& st, uint32_t sub_type, const uint8_t* in, size_t n, int16_t* out,
                  size_t max_samples);

// Planar 4:2:0 (Y, then V at w*h, then U at w*h*5/4) into packed 4:2:2
// U Y V Y rows from the top, or into 32-bit RGB (B G R 0) bottom row first.
void yv12_to_uyvy(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst);
void yv12_to_rgb32(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst);

}  // namespace ravplay
