// The port table and the error slots, alive from load to unload.
#include <array>
#include <atomic>

#include "ravplaym4/file_functions.h"
#include "ravplaym4/outputs.h"
#include "ravplaym4/parser.h"
#include "ravplaym4/player_port.h"
#include "ravplaym4/services.h"
#include "ravplaym4/stream_source.h"

namespace ravplay {

void DecoderDeleter::operator()(void* d) const { decoder_destroy(d); }

PlayerPort::PlayerPort(int32_t i)
    : create_fn(default_create),
      close_fn(default_close),
      read_fn(default_read),
      seek_fn(default_seek),
      index(i) {}

// Unloading closes an open port. A read thread that Stop left behind is
// joined when it has ended, else left to end by itself (it no longer
// touches the port).
PlayerPort::~PlayerPort() {
  close_port(*this);
  for (auto& t : abandoned_readers) {
    if (!t->thread.joinable()) continue;
    if (t->ended) {
      t->thread.join();
    } else {
      t->thread.detach();
    }
  }
}

namespace {

std::array<std::atomic<int32_t>, kPortCount + 1> g_slots{};

struct PortTable {
  std::array<std::unique_ptr<PlayerPort>, kPortCount> ports;
  PortTable() {
    for (int i = 0; i < kPortCount; ++i) ports[i] = std::make_unique<PlayerPort>(i);
  }
};

PortTable& table() {
  static PortTable t;
  return t;
}

// The table exists from load on, not from the first call.
[[maybe_unused]] PortTable& g_loaded = table();

}  // namespace

int32_t g_sound_port = -1;

PlayerPort& port(int index) { return *table().ports[index]; }
bool valid_port(int32_t index) { return index >= 0 && index < kPortCount; }

void set_error(int slot, int32_t code) {
  if (slot >= 0 && slot <= kPortCount) g_slots[slot].store(code, std::memory_order_relaxed);
}

int32_t get_error(int slot) {
  if (slot < 0 || slot > kPortCount) return PLAYM4_PARA_OVER;
  return g_slots[slot].load(std::memory_order_relaxed);
}

}  // namespace ravplay
