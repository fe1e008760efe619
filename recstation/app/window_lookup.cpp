/*
 * Polls for a window until it appears or time runs out; the search comes before the deadline
 * check, so a timeout of 0 still looks once.
 */
#include "recstation/app/window_lookup.h"

#include "platform/clock.h"

namespace rec {

plat::Hwnd FindWindowAfterLaunch(std::string_view class_name, std::string_view title,
                                 uint32_t timeout_ms) {
  const auto end = plat::clock().monotonic() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (const plat::Hwnd h = plat::find_window(class_name, title); h != 0) return h;
    if (plat::clock().monotonic() >= end) return 0;
    plat::sleep_ms(kLaunchLookupStepMs);
  }
}

}  // namespace rec
