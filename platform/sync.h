// Events (auto and manual reset, timed waits on the platform clock, named
// events within one process) and cooperative threads.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // Wakes every waiter now (manual) or one (auto), then leaves it reset.
  void pulse();
  // True when signalled within timeout_ms (kInfinite waits for ever); an
  // auto-reset event is reset by the wait that takes it. Uses plat::clock().
  bool wait(uint32_t timeout_ms = kInfinite);
  bool is_set() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Named events shared within the process (CreateEvent with a name): the first
// call creates, later calls with the same name (case-sensitive) return the
// same event. The event lives while any holder keeps its pointer.
std::shared_ptr<Event> open_named_event(const std::string& name, bool manual_reset,
                                        bool initially_set, bool* existed = nullptr);

// A thread that stops by a flag and is joined: never suspended, never killed.
// The body receives its stop token; the destructor requests stop and joins.
using Thread = std::jthread;

// Sets the thread's name as seen by debuggers (at most 15 characters kept).
void set_thread_name(const std::string& name);

}  // namespace plat
