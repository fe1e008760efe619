// The data notice of one source of pictures (a processor of the main build,
// a port of the four-port build) to the notify window: it says "there is
// new data to read", and its reader takes the newest picture, so one
// waiting in the window's queue is enough. One per picture would fill the
// queue of the window's thread whenever that thread falls behind (dozens of
// viewed channels at 25 pictures a second each, or a processor on the fast
// clock that signals as fast as it can), and a full queue refuses every
// other message of that thread as well: the video server's among them.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/messages.h"

namespace encboard {

class DataNotice {
 public:
  // Posts message (w, l) to the registered notify window, unless the notice
  // posted before is still waiting in that window's queue. Called from one
  // thread only (the source's service thread).
  void post(uint32_t message, plat::WParam w, plat::LParam l);

 private:
  std::shared_ptr<std::atomic<bool>> waiting_ = std::make_shared<std::atomic<bool>>(false);
  plat::Hwnd window_ = 0;  // the window the waiting notice was posted to
};

}  // namespace encboard
