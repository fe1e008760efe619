// The configuration as the recording thread sees it. The main thread reloads
// settings into a copy of the current configuration and publishes the copy
// whole; the recording thread takes the current snapshot between its passes
// and reads it without further locking. A published snapshot never changes,
// so a reader never sees a record half updated.
#pragma once
#include <functional>
#include <memory>
#include <mutex>

#include "recstation/state/config.h"

namespace rec {

class ConfigStore {
 public:
  ConfigStore() : current_(std::make_shared<const Configuration>()) {}
  explicit ConfigStore(Configuration c) : current_(std::make_shared<const Configuration>(std::move(c))) {}

  // The snapshot in force; it stays valid while the caller holds it.
  std::shared_ptr<const Configuration> snapshot() const {
    std::lock_guard lk(mu_);
    return current_;
  }
  void publish(Configuration c) {
    auto next = std::make_shared<const Configuration>(std::move(c));
    std::lock_guard lk(mu_);
    current_ = std::move(next);
    ++generation_;
  }
  // Copies the current configuration, lets change edit the copy (a reload),
  // and publishes it. Only one thread (the main thread) updates.
  void update(const std::function<void(Configuration&)>& change) {
    Configuration next = *snapshot();
    change(next);
    publish(std::move(next));
  }
  uint64_t generation() const {
    std::lock_guard lk(mu_);
    return generation_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Configuration> current_;
  uint64_t generation_ = 0;
};

}  // namespace rec
