// Addressing of the four-port boards: one processor encodes four camera
// inputs (ports 0 to 3) and is one card to the capture-card library.
//
// A channel index is processor * 4 + port and its handle is the index + 1.
// Handle 0 (and any handle below 1) decodes to processor -1, which every
// channel operation answers as a closed channel. Window notices carry
// wParam = processor * 4 + port and lParam = wParam + 1.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>

#include "encboard/processor_record.h"
#include "encboard/quad/four_port_block.h"

namespace encboard::quad {

struct PortAddress {
  int processor = -1;
  int port = 0;
  bool closed() const { return processor < 0; }
};

// Decodes a channel handle: port = (handle - 1) mod 4, processor =
// (handle - 1 - port) / 4. Handle 0 and anything below it name no port and
// decode to processor -1, a closed channel.
constexpr PortAddress decode_handle(int32_t handle) {
  if (handle < 1) return PortAddress{-1, 0};
  const int32_t port = (handle - 1) % kPortsPerProcessor;
  return PortAddress{(handle - 1 - port) / kPortsPerProcessor, port};
}

constexpr int32_t channel_index(int processor, int port) { return processor * kPortsPerProcessor + port; }
constexpr int32_t channel_handle(int processor, int port) { return channel_index(processor, port) + 1; }

// The wParam and lParam of a window notice about a port.
struct NoticeParams {
  uint32_t wparam = 0;
  uint32_t lparam = 0;
};
constexpr NoticeParams notice_params(int processor, int port) {
  const auto w = static_cast<uint32_t>(channel_index(processor, port));
  return NoticeParams{w, w + 1};
}

// The channel count the capture-card library is told: four per processor.
constexpr int32_t channels_of(int processors) { return processors * kPortsPerProcessor; }

// The number that the stream callback receives for a port: its channel
// handle, which the capture-card library decodes into card and channel as
// it does the main build's handles.
constexpr int32_t callback_number(int processor, int port) { return channel_handle(processor, port); }

// Audio routing. A processor has two audio inputs, A and B; slots 0 and 2
// carry A, slots 1 and 3 carry B. Slot k names the processor and port whose
// recording takes that audio.
struct RouteTarget {
  int processor = 0;
  int port = 0;
  bool operator==(const RouteTarget&) const = default;
};
using AudioRoute = std::array<RouteTarget, kPortsPerProcessor>;

// The input (0 = A, 1 = B) that a slot carries.
constexpr int audio_input_of_slot(int slot) { return slot % 2; }

// The routes of all processors. Slots are read by the service threads and
// changed by SwapAudioIn / ResetAudioInDir on the caller's thread, so every
// access holds the table's mutex.
class AudioRouting {
 public:
  AudioRouting();
  // Slot k of processor i := (i, k) for the four slots.
  void reset_processor(int processor);
  RouteTarget slot(int processor, int port) const;
  AudioRoute routes_of(int processor) const;
  // Exchanges the two ports' slots.
  void swap(PortAddress a, PortAddress b);
  // Returns the port's slot to itself; the slot that points at this port
  // takes where this port's slot pointed (see the definition). is_running
  // tells which processors take part in the search.
  template <class IsRunning>
  void reset_direction(PortAddress x, IsRunning is_running);

 private:
  void reset_direction_locked(PortAddress x, const std::array<bool, kMaxProcessors>& running);
  mutable std::mutex mutex_;
  std::array<AudioRoute, kMaxProcessors> routes_{};
};

template <class IsRunning>
void AudioRouting::reset_direction(PortAddress x, IsRunning is_running) {
  std::array<bool, kMaxProcessors> running{};
  for (int i = 0; i < kMaxProcessors; ++i) running[i] = is_running(i);
  reset_direction_locked(x, running);
}

// The routing table of the library.
AudioRouting& audio_routing();

}  // namespace encboard::quad

namespace encboard::quad {

// Hands the two audio blocks of processor `from` to the ports their slots
// name, slot 0 to 3 in order (input A for slots 0 and 2, B for 1 and 3).
// hand(processor, port, block) gives one block to a port's recorder; audio
// routed to another processor is written on this processor's thread.
template <class Hand>
void route_audio(const AudioRouting& routing, int from, const uint8_t* block_a, const uint8_t* block_b,
                 Hand hand) {
  const AudioRoute r = routing.routes_of(from);
  for (int k = 0; k < kPortsPerProcessor; ++k)
    hand(r[k].processor, r[k].port, audio_input_of_slot(k) == 0 ? block_a : block_b);
}

}  // namespace encboard::quad
