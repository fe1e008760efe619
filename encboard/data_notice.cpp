#include "encboard/data_notice.h"

#include "encboard/processor_record.h"

namespace encboard {

void DataNotice::post(uint32_t message, plat::WParam w, plat::LParam l) {
  const plat::Hwnd window = library().notify_window.load();
  if (window == 0 || message == 0) return;
  // A notice waiting for another window says nothing about this one.
  if (window != window_) {
    window_ = window;
    waiting_ = std::make_shared<std::atomic<bool>>(false);
  }
  plat::post_notice_message(window, message, w, l, waiting_);
}

}  // namespace encboard
