/*
 * One background thread works through a list of processors in rounds until the list is empty or a
 * stop is requested. start hands it the list and the callback; stop joins it before clearing both,
 * so run can call attempt_ without holding mu_.
 */
#include "encboard/bringup_retry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "encboard/logs.h"
#include "platform/clock.h"

namespace encboard {

BringUpRetry::~BringUpRetry() { stop(); }

BringUpRetry& bring_up_retry() {
  // Never destroyed: a load that ends without DeInitDSPs leaves no join to
  // the exit of the process.
  static auto* r = new BringUpRetry;
  return *r;
}

void BringUpRetry::start(std::vector<int> processors, Try attempt) {
  stop();
  if (processors.empty()) return;
  for (int p : processors)
    Errmessage("InitDsp(%d) did not come up; it is tried again every %d s", p, kBringUpRetrySeconds);
  {
    std::lock_guard lk(mu_);
    waiting_ = std::move(processors);
    attempt_ = std::move(attempt);
  }
  thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

void BringUpRetry::stop() {
  // Joined before mu_ is taken: run locks mu_ during a round, so holding it here could deadlock.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  std::lock_guard lk(mu_);
  waiting_.clear();
  attempt_ = nullptr;
}

void BringUpRetry::run(std::stop_token st) {
  std::mutex m;
  std::condition_variable_any cv;
  std::stop_callback wake(st, [&] {
    // Taking m keeps the notify from falling between the predicate check and the wait, where it
    // would be lost.
    std::lock_guard lk(m);
    cv.notify_all();
  });
  // The pause between rounds, on the program clock; a stop ends it at once.
  auto pause = [&] {
    plat::Clock& clk = plat::clock();
    std::unique_lock lk(m);
    return !clk.wait_until(cv, lk, clk.monotonic() + std::chrono::seconds(kBringUpRetrySeconds),
                           [&] { return st.stop_requested(); });
  };
  for (;;) {
    std::vector<int> round;
    {
      std::lock_guard lk(mu_);
      round = waiting_;
    }
    if (round.empty() || !pause()) return;
    for (int p : round) {
      if (st.stop_requested()) return;
      Outcome o;
      {
        QuietLines quiet;
        o = attempt_(p, st);
      }
      // Down leaves the processor listed: from {1, 3}, if 1 comes up and 3 does not, the next
      // round is {3}.
      if (o == Outcome::Down) continue;
      if (o == Outcome::Up) Errmessage("InitDsp(%d) came up when tried again", p);
      std::lock_guard lk(mu_);
      std::erase(waiting_, p);
    }
  }
}

}  // namespace encboard
