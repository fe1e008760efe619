// What a slot does with each received packet, and its sending tick. The
// parser and the worker call these with the slot's mutex held.
#pragma once
#include <cstdint>

#include "vidhost/vidhost_app.h"

namespace vidhost::session {

bool handle_login(ClientSlot& s, const uint8_t* packet);
bool handle_channel_request(ClientSlot& s, const uint8_t* packet);
void check_auth_answer(ClientSlot& s, const uint8_t* packet, uint32_t length);
void handle_message(ClientSlot& s, const uint8_t* packet);
void handle_talk_audio(ClientSlot& s, const uint8_t* packet, uint32_t length);
void check_time_limit(ClientSlot& s);
// One pacing tick within budget bytes: bytes sent, 0, -100 (no budget or the
// slot was released) or -1 (send error, code in last_socket_error).
int send_tick(ClientSlot& s, int budget);
void close_talk_player();

}  // namespace vidhost::session
