// Inside of the simulated processor manager: what a processor program sees
// of its processor (its arguments, the named events and shared memory it
// opens), and the hooks tests use. The host sees only simhw/tmman.h.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace simhw {

// A named event as the processor program sees it: signal() sets the host's
// bound event (remembered until the host binds one); wait() takes the
// host's signals (auto-reset).
class ProcessorEvent {
 public:
  virtual ~ProcessorEvent() = default;
  virtual void signal() = 0;
  // True when the host signalled within timeout_ms (plat::clock time).
  virtual bool wait(uint32_t timeout_ms) = 0;
  // True when the host signalled before the deadline (plat::clock time).
  virtual bool wait_until(std::chrono::steady_clock::time_point deadline) = 0;
  // Wakes a waiter without a host signal (used to stop the program).
  virtual void wake() = 0;
};

// A block of shared memory as the program sees it; the memory stays valid
// while the program holds this, even after the host destroyed the block.
class SharedMemory {
 public:
  virtual ~SharedMemory() = default;
  virtual uint8_t* data() = 0;
  virtual uint32_t size() const = 0;
  // True once the host has destroyed the block.
  virtual bool destroyed() const = 0;
};

// What a running program is given.
struct ProcessorContext {
  uint32_t processor = 0;          // 0-based number
  uint32_t card = 0;               // processor / 4
  std::vector<std::string> args;   // as handed to the C-runtime server
  std::stop_token stop;            // set when the host stops the processor
  // Register window of the processor (TMMAN_REGISTER_WINDOW_SIZE bytes).
  uint8_t* registers = nullptr;

  // Opens the processor event `name` (the host may bind it before or after).
  std::shared_ptr<ProcessorEvent> open_event(const std::string& name) const;
  // The shared memory block `name` when the host has created it, else null.
  std::shared_ptr<SharedMemory> find_shared_memory(const std::string& name) const;
};

// Test hooks.
// True while processor n runs a program.
bool processor_running(uint32_t processor);
// Number of times processor n has been started since the process began.
uint32_t processor_start_count(uint32_t processor);
// Bytes of shared memory the manager holds for processor n: its live blocks
// and the destroyed ones it still keeps.
size_t held_shared_bytes(uint32_t processor);

}  // namespace simhw
