#pragma once
// How much slower the simulated cards run in this build: the sanitizers slow
// every thread of the simulation, and a loaded machine more so. Tests that
// wait for the simulation, or allow for its lag, grow their margins with it.
#include <cstdint>

namespace vqltest {

#if defined(__SANITIZE_THREAD__)
inline constexpr uint32_t kSlowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr uint32_t kSlowdown = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr uint32_t kSlowdown = 4;
#elif __has_feature(address_sanitizer)
inline constexpr uint32_t kSlowdown = 2;
#else
inline constexpr uint32_t kSlowdown = 1;
#endif
#else
inline constexpr uint32_t kSlowdown = 1;
#endif

}  // namespace vqltest
