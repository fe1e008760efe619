// The session's handling of each packet. The access checks, the picture
// flow, talk-back and the challenge build on these entry points; until they
// are in place a login is neither accepted nor refused, so no request, command
// or talk packet of the connection is acted on, and a closing slot is released
// once its queued packets are out.
#include "vidhost/session_handlers.h"

namespace vidhost::session {

// Login, channel requests, challenge answers, commands, talk packets and the
// time limits: client_session.cpp.

int send_tick(ClientSlot& s, int budget) {
  const int r = flush_send_ring(s, budget);
  if (r < 0) return r;
  if (s.closing && r == 0) {
    drop_client(s);
    return -100;
  }
  return r;
}

// close_talk_player: talkback.cpp.

}  // namespace vidhost::session
