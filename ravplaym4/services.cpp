#include "ravplaym4/services.h"

#include <mutex>
#include <new>

#include "ravplaym4/player_port.h"
#include "ravplaym4/playback.h"
#include "ravplaym4/ravplaym4.h"

namespace ravplay {

namespace {
std::mutex g_timer_mutex;
int g_timer_holders = 0;
}  // namespace

// The service's keep-alive timer only ticks a display without a port, which
// does nothing, so holding the service is counting its holders; the display
// timers of playing ports run on their own.
bool timer_service_hold() {
  std::lock_guard lk(g_timer_mutex);
  ++g_timer_holders;
  return true;
}

void timer_service_release() {
  std::lock_guard lk(g_timer_mutex);
  if (g_timer_holders > 0) --g_timer_holders;
}

int timer_service_holders() {
  std::lock_guard lk(g_timer_mutex);
  return g_timer_holders;
}

namespace {
int32_t processor_bits() {
  static const int32_t bits = [] {
    int32_t b = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse")) b |= PLAYM4_CAP_SSE;
    if (__builtin_cpu_supports("mmx")) b |= PLAYM4_CAP_MMX;
#endif
    return b;
  }();
  return bits;
}
}  // namespace

// Pictures are shown by a display of our own that copies and stretches in
// any direction and converts colour spaces; it exists on every machine.
int32_t capabilities(uint32_t device) {
  int32_t bits = processor_bits();
  if (device <= static_cast<uint32_t>(display_device_count())) {
    bits |= PLAYM4_CAP_DISPLAY | PLAYM4_CAP_BLT | PLAYM4_CAP_BLT_FOURCC | PLAYM4_CAP_BLT_SHRINK_X |
            PLAYM4_CAP_BLT_SHRINK_Y | PLAYM4_CAP_BLT_STRETCH_X | PLAYM4_CAP_BLT_STRETCH_Y;
  }
  return bits;
}

SoundSwitch& sound_switch() {
  static SoundSwitch s{sound_on, sound_off};
  return s;
}

}  // namespace ravplay
