// The network stream hand-off: turning a channel's network stream on and off
// as the video server reports viewers, and handing the boards' pictures to the
// server on each data notice. The ordinals (80, 81, 82, 202/208) take the
// library's mutex and call these with it held.
#pragma once
#include <cstdint>

#include "cardlink/library.h"

namespace cardlink {

// The window message of the boards' data notices (wParam processor index).
inline constexpr uint32_t kCardStreamMessage = 5024;

// Where a failed creation of the video server is noted (one line per failure).
inline constexpr const char* kNetServerLog = "C:\\Vql-Video\\NetServer.txt";

// Card and channel already checked; the mutex is held.
int32_t start_net_video_locked(Library& l, uint16_t card, uint16_t channel);
int32_t stop_net_video_locked(Library& l, uint16_t card, uint16_t channel);

// The viewer notice: card and channel already checked; the mutex is held.
int32_t net_send_locked(Library& l, const TMessage& message, uint16_t card, uint16_t channel);

// The data notice of processor index wParam; the mutex is held.
void stream_read_locked(Library& l, const TMessage& message);

// Notes that Create_Video_Servoice answered `result` (not 0).
void log_server_creation_failed(int result);

}  // namespace cardlink
