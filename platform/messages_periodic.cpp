// PeriodicTimer: the multimedia-timer equivalent. One thread per timer calls
// the callback every period on plat::clock(). A late tick is not made up for:
// the next one comes a full period after it, so callbacks never come in a
// burst. A new period counts from the last tick.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/messages.h"

namespace plat {

struct PeriodicTimer::State {
  std::mutex control;  // start, stop and the thread object
  std::thread thread;

  std::mutex mu;  // guards the members below
  std::condition_variable_any cv;
  Millis period{0};
  std::function<void()> fn;
  bool stop = false;
  bool running = false;
  uint64_t changes = 0;
  std::thread::id timer_thread;

  void run() {
    std::unique_lock lk(mu);
    SteadyTime last = clock().monotonic();
    SteadyTime next = last + period;
    while (!stop) {
      const uint64_t seen = changes;
      const bool changed =
          clock().wait_until(cv, lk, next, [&] { return stop || changes != seen; });
      if (stop) break;
      if (changed) {
        next = last + period;
        continue;
      }
      auto f = fn;
      lk.unlock();
      f();
      lk.lock();
      const SteadyTime now = clock().monotonic();
      last = next;
      next += period;
      if (next <= now) {
        last = now;
        next = now + period;
      }
    }
  }
};

PeriodicTimer::PeriodicTimer() : s_(new State) {}

PeriodicTimer::~PeriodicTimer() {
  stop();
  delete s_;
}

bool PeriodicTimer::start(uint32_t period_ms, std::function<void()> fn) {
  if (period_ms == 0 || !fn) return false;
  std::lock_guard ctl(s_->control);
  {
    std::lock_guard lk(s_->mu);
    if (s_->running) return false;
  }
  if (s_->thread.joinable()) s_->thread.join();  // stopped from its own callback earlier
  std::lock_guard lk(s_->mu);
  s_->period = Millis(period_ms);
  s_->fn = std::move(fn);
  s_->stop = false;
  s_->running = true;
  s_->thread = std::thread([s = s_] { s->run(); });
  s_->timer_thread = s_->thread.get_id();
  return true;
}

void PeriodicTimer::set_period(uint32_t period_ms) {
  if (period_ms == 0) return;
  {
    std::lock_guard lk(s_->mu);
    s_->period = Millis(period_ms);
    ++s_->changes;
  }
  s_->cv.notify_all();
}

void PeriodicTimer::stop() {
  {
    std::lock_guard lk(s_->mu);
    s_->stop = true;
    s_->running = false;
    ++s_->changes;
    // From its own callback: the thread ends after the callback returns and
    // is joined by the next start or the destructor.
    if (s_->timer_thread == std::this_thread::get_id()) return;
  }
  s_->cv.notify_all();
  std::lock_guard ctl(s_->control);
  if (s_->thread.joinable()) s_->thread.join();
}

bool PeriodicTimer::running() const {
  std::lock_guard lk(s_->mu);
  return s_->running;
}

}  // namespace plat
