// Events, named events and thread names.
#include "platform/sync.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"

namespace plat {

// A waiter takes a ticket when it starts waiting. A pulse releases only the
// waiters that were already waiting: a manual-reset pulse every ticket up to
// the current one, an auto-reset pulse one such waiter (a token that the first
// eligible waiter to look takes). Tokens never outnumber the eligible waiters,
// so none is left over once they have gone.
struct Event::State {
  std::mutex m;
  // Waits on the real clock use a plain condition variable: a notify of the
  // general one holds its inner mutex, so that the woken thread at once
  // blocks on it and is woken a second time, for every signal. Waits on
  // another clock (tests' virtual time) need the general one.
  std::condition_variable cv_real;
  std::condition_variable_any cv;
  bool manual = false;
  bool signalled = false;
  uint64_t next_ticket = 0;
  int waiting = 0;
  uint64_t manual_pulse_upto = 0;  // tickets <= this are released (manual)
  uint64_t auto_pulse_upto = 0;    // tickets <= this may take a token (auto)
  int auto_tokens = 0;
};

Event::Event(bool manual_reset, bool initially_set) : s_(std::make_unique<State>()) {
  s_->manual = manual_reset;
  s_->signalled = initially_set;
}

Event::~Event() = default;

void Event::set() {
  {
    std::lock_guard g(s_->m);
    s_->signalled = true;
  }
  s_->cv_real.notify_all();
  s_->cv.notify_all();
}

void Event::reset() {
  std::lock_guard g(s_->m);
  s_->signalled = false;
}

void Event::pulse() {
  bool wake = false;
  {
    std::lock_guard g(s_->m);
    s_->signalled = false;
    if (s_->waiting > 0) {
      if (s_->manual) {
        s_->manual_pulse_upto = s_->next_ticket;
        wake = true;
      } else if (s_->waiting > s_->auto_tokens) {
        ++s_->auto_tokens;
        s_->auto_pulse_upto = s_->next_ticket;
        wake = true;
      }
    }
  }
  if (wake) {
    s_->cv_real.notify_all();
    s_->cv.notify_all();
  }
}

bool Event::wait(uint32_t timeout_ms) {
  State& s = *s_;
  std::unique_lock lk(s.m);
  const uint64_t ticket = ++s.next_ticket;
  ++s.waiting;
  auto ready = [&] {
    if (s.manual) return s.signalled || ticket <= s.manual_pulse_upto;
    if (s.auto_tokens > 0 && ticket <= s.auto_pulse_upto) {
      --s.auto_tokens;
      return true;
    }
    if (s.signalled) {
      s.signalled = false;
      return true;
    }
    return false;
  };
  bool ok;
  Clock& c = clock();
  if (&c == &real_clock()) {
    if (timeout_ms == kInfinite) {
      s.cv_real.wait(lk, ready);
      ok = true;
    } else {
      ok = s.cv_real.wait_until(lk, c.monotonic() + Millis(timeout_ms), ready);
    }
  } else if (timeout_ms == kInfinite) {
    ok = clock().wait_until(s.cv, lk, SteadyTime::max(), ready);
  } else {
    ok = clock().wait_until(s.cv, lk, clock().monotonic() + Millis(timeout_ms), ready);
  }
  --s.waiting;
  return ok;
}

bool Event::is_set() const {
  std::lock_guard g(s_->m);
  return s_->signalled;
}

std::shared_ptr<Event> open_named_event(const std::string& name, bool manual_reset,
                                        bool initially_set, bool* existed) {
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::weak_ptr<Event>> registry;
  std::lock_guard g(registry_mutex);
  auto it = registry.find(name);
  if (it != registry.end()) {
    if (auto ev = it->second.lock()) {
      if (existed) *existed = true;
      return ev;
    }
  }
  // Drop names whose events have all gone, then create this one.
  for (auto i = registry.begin(); i != registry.end();) {
    if (i->second.expired()) i = registry.erase(i);
    else ++i;
  }
  auto ev = std::make_shared<Event>(manual_reset, initially_set);
  registry[name] = ev;
  if (existed) *existed = false;
  return ev;
}

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace plat
