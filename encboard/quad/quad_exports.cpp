// The exports that only the four-port build has: audio input routing and the
// watchdog signal that these boards do not have.
#include <cstdint>

#include "encboard/logs.h"
#include "encboard/quad/quad_host.h"

using namespace encboard;
using namespace encboard::quad;

namespace {

// The port of a handle whose processor is running, or a closed address.
PortAddress running_port(int32_t handle) {
  const PortAddress a = decode_handle(handle);
  if (a.closed() || running_host(a.processor) == nullptr) return PortAddress{};
  return a;
}

}  // namespace

// Exchanges the audio inputs that two ports record: each port's slot carries
// the other's input from now on. The ports may be on two processors.
extern "C" int32_t SwapAudioIn(int32_t handle1, int32_t handle2) {
  const PortAddress a = running_port(handle1);
  const PortAddress b = running_port(handle2);
  if (a.closed() || b.closed()) return -1;
  audio_routing().swap(a, b);
  return 0;
}

// Gives a port its own audio input back.
extern "C" int32_t ResetAudioInDir(int32_t handle) {
  const PortAddress a = running_port(handle);
  if (a.closed()) return -1;
  audio_routing().reset_direction(a, [](int i) { return running_host(i) != nullptr; });
  return 0;
}

// These boards have no watchdog to signal.
extern "C" int32_t SendSignalToWatchDog(void) { return -1; }
