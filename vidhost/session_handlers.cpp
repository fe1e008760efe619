// Where the session's entry points live: the packet handlers and time limits
// in client_session.cpp, the sending tick in sender.cpp, the talk player's
// closing in talkback.cpp.
#include "vidhost/session_handlers.h"

namespace vidhost::session {

// Login, channel requests, challenge answers, commands, talk packets and the
// time limits: client_session.cpp.

// send_tick: sender.cpp.

// close_talk_player: talkback.cpp.

}  // namespace vidhost::session
