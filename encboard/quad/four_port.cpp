#include "encboard/quad/four_port.h"

namespace encboard::quad {

AudioRouting::AudioRouting() {
  for (int i = 0; i < kMaxProcessors; ++i)
    for (int k = 0; k < kPortsPerProcessor; ++k) routes_[i][k] = RouteTarget{i, k};
}

void AudioRouting::reset_processor(int processor) {
  if (processor < 0 || processor >= kMaxProcessors) return;
  std::lock_guard lk(mutex_);
  for (int k = 0; k < kPortsPerProcessor; ++k) routes_[processor][k] = RouteTarget{processor, k};
}

RouteTarget AudioRouting::slot(int processor, int port) const {
  std::lock_guard lk(mutex_);
  return routes_.at(processor).at(port);
}

AudioRoute AudioRouting::routes_of(int processor) const {
  std::lock_guard lk(mutex_);
  return routes_.at(processor);
}

void AudioRouting::swap(PortAddress a, PortAddress b) {
  std::lock_guard lk(mutex_);
  std::swap(routes_.at(a.processor).at(a.port), routes_.at(b.processor).at(b.port));
}

// With port x of processor d pointing at (d', x'): when (d', x') points back
// at (d, x), both return to themselves. Otherwise the first slot of a running
// processor that points at (d, x) takes (d', x'), and (d, x) returns to
// itself; so a chain of swaps is undone one link at a time.
void AudioRouting::reset_direction_locked(PortAddress x, const std::array<bool, kMaxProcessors>& running) {
  std::lock_guard lk(mutex_);
  const RouteTarget self{x.processor, x.port};
  RouteTarget& own = routes_.at(x.processor).at(x.port);
  const RouteTarget target = own;
  RouteTarget& back = routes_.at(target.processor).at(target.port);
  if (back == self) {
    back = target;
    own = self;
    return;
  }
  for (int i = 0; i < kMaxProcessors; ++i) {
    if (!running[i]) continue;
    for (int k = 0; k < kPortsPerProcessor; ++k) {
      if (routes_[i][k] == self) {
        routes_[i][k] = target;
        own = self;
        return;
      }
    }
  }
  own = self;
}

AudioRouting& audio_routing() {
  static AudioRouting table;
  return table;
}

}  // namespace encboard::quad
