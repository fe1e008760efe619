/*
 * Turns SIGTERM and SIGINT into handler calls on one watcher thread, which loops in sigwait until
 * the stop function signals and joins it.
 */
#include "platform/termination.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

namespace plat {
namespace {

std::mutex g_mu;
std::thread g_watcher;
bool g_running = false;
// The stop of the watch under way (a fresh one for every watch).
std::stop_source g_stop;
// SIGUSR2 sent by stop only ends the watcher.
constexpr int kStopSignal = SIGUSR2;

sigset_t watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, kStopSignal);
  return set;
}

}  // namespace

bool watch_termination_requests(std::function<void(int)> handler) {
  std::lock_guard lk(g_mu);
  if (g_running) return false;
  sigset_t set = watched();
  // Must come before the thread starts: it inherits this mask, and sigwait needs the signals
  // blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_running = true;
  g_stop = std::stop_source();
  // The captured copy shares its state with g_stop, so the watcher requests the stop without
  // taking g_mu.
  g_watcher = std::thread([set, stop = g_stop, handler = std::move(handler)]() mutable {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == kStopSignal) return;
      stop.request_stop();
      if (handler) handler(sig);
    }
  });
  return true;
}

void stop_watching_termination_requests() {
  std::lock_guard lk(g_mu);
  if (!g_running) return;
  // Stays pending while the handler runs; a later sigwait takes it.
  pthread_kill(g_watcher.native_handle(), kStopSignal);
  g_watcher.join();
  g_running = false;
  // Tokens handed out earlier keep their state; later ones start unstopped.
  g_stop = std::stop_source();
  sigset_t set = watched();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::stop_token termination_token() {
  std::lock_guard lk(g_mu);
  return g_stop.get_token();
}

}  // namespace plat
