/*
 * Keeps two process-wide hooks, one told of recording losses and one that makes writes fail on
 * cue. Each is swapped under g_mu and called through a copied shared_ptr, so a hook replaced
 * during a call lives until that call returns, and can still run just after its removal.
 */
#include "platform/recording_faults.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

namespace plat {
namespace {

std::mutex g_mu;
// Copied out under the lock and called outside it, so that a reporter may
// take its own locks.
std::shared_ptr<std::function<void(const RecordingLoss&)>> g_reporter;
std::shared_ptr<std::function<std::optional<WriteFault>(int, size_t)>> g_fault;
std::atomic<bool> g_fault_set{false};

}  // namespace

bool is_space_error(int error) { return error == ENOSPC || error == EDQUOT; }

void set_recording_loss_reporter(std::function<void(const RecordingLoss&)> report) {
  std::lock_guard lk(g_mu);
  // An empty function is stored as a null pointer, so the pointer test before the call suffices;
  // calling an empty std::function would throw.
  g_reporter = report ? std::make_shared<std::function<void(const RecordingLoss&)>>(std::move(report)) : nullptr;
}

void report_recording_loss(const RecordingLoss& loss) {
  std::shared_ptr<std::function<void(const RecordingLoss&)>> r;
  {
    std::lock_guard lk(g_mu);
    r = g_reporter;
  }
  if (r) (*r)(loss);
}

void set_write_fault(std::function<std::optional<WriteFault>(int fd, size_t n)> fault) {
  std::lock_guard lk(g_mu);
  g_fault = fault ? std::make_shared<std::function<std::optional<WriteFault>(int, size_t)>>(std::move(fault))
                  : nullptr;
  g_fault_set.store(g_fault != nullptr);
}

std::optional<WriteFault> write_fault(int fd, size_t n) {
  // With no fault set, a write costs one atomic load and no lock. Relaxed order is enough because
  // g_fault itself is read under the mutex and tested again.
  if (!g_fault_set.load(std::memory_order_relaxed)) return std::nullopt;
  std::shared_ptr<std::function<std::optional<WriteFault>(int, size_t)>> f;
  {
    std::lock_guard lk(g_mu);
    f = g_fault;
  }
  return f ? (*f)(fd, n) : std::nullopt;
}

}  // namespace plat
