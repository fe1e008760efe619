// Serves Qt's events for a span of wall time, for code that waits on what its
// widgets show without running an event loop of its own (screenshot tools,
// tests of windows).
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace plat::qt {

inline void process_events_for(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

}  // namespace plat::qt
