// Finding the window of a program just started: a program needs a moment to
// make its window, so the lookup tries again for a while instead of once.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/messages.h"

namespace rec {

// How long the recorder looks for the window of a program it started.
inline constexpr uint32_t kLaunchLookupMs = 2000;
inline constexpr uint32_t kLaunchLookupStepMs = 50;

// find_window(class_name, title) until it answers or timeout_ms have passed
// (platform clock); 0 when no such window came up.
plat::Hwnd FindWindowAfterLaunch(std::string_view class_name, std::string_view title,
                                 uint32_t timeout_ms = kLaunchLookupMs);

}  // namespace rec
