#include "platform/qt/message_pump.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/messages.h"
#include "platform/qt/geometry_probe.h"

namespace plat::qt {

// What the wake hook (called on any thread) shares with the pump. The pointer
// is cleared under the mutex before the pump goes, so a hook running late
// never reaches a dead object. The hook only asks Qt to queue a call by name
// (no data of ours crosses threads through Qt); every message travels in the
// platform queue under the platform's own locks.
struct MessagePump::Shared {
  std::mutex m;
  MessagePump* pump = nullptr;    // guarded by m
  std::atomic<bool> queued{false};  // a drain is already on its way
};

MessagePump::MessagePump(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
  shared_->pump = this;
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &MessagePump::drain);
  std::weak_ptr<Shared> weak = shared_;
  plat::set_queue_wake_hook([weak] {
    auto s = weak.lock();
    if (!s || s->queued.exchange(true)) return;
    std::lock_guard g(s->m);
    if (s->pump) QMetaObject::invokeMethod(s->pump, "drain", Qt::QueuedConnection);
  });
  // A desktop test's reader of the program's windows, where one asks.
  install_geometry_probe();
  // Serve what was queued before the pump existed.
  shared_->queued = true;
  QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

MessagePump::~MessagePump() {
  plat::set_queue_wake_hook(nullptr);
  std::lock_guard g(shared_->m);
  shared_->pump = nullptr;
}

void MessagePump::drain() {
  // Cleared before looking, so a post that lands after the look queues anew.
  shared_->queued = false;
  plat::Msg m;
  for (int n = 0; n < kMaxPerPass; ++n) {
    if (!plat::peek_message(m, 0)) {
      arm_timer();
      return;
    }
    if (m.message == plat::WM_QUIT) {
      const int code = static_cast<int>(static_cast<int64_t>(m.wparam));
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QCoreApplication::exit(code);
      } else {
        QThread::currentThread()->exit(code);
      }
      arm_timer();
      return;
    }
    plat::dispatch_message(m);
  }
  // More may be waiting: let Qt's own events in first, then go on.
  if (!shared_->queued.exchange(true)) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void MessagePump::arm_timer() {
  if (auto due = plat::next_timer_due_ms()) {
    timer_.start(static_cast<int>(std::min<uint32_t>(*due, 0x7FFFFFFF)));
  } else {
    timer_.stop();
  }
}

}  // namespace plat::qt
