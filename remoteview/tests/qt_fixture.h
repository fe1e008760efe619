// The remote client's Qt windows against the server library: the client's
// fixture on Qt's offscreen platform, with a wait that serves Qt's events as
// well as the platform's.
#pragma once
#include <QCoreApplication>
#include <functional>

#include "client_fixture.h"
#include "platform/qt/testing/offscreen_app.h"

namespace clienttest {

struct RemoteviewQtServer : RemoteviewServer {
  void SetUp() override {
    vqltest::qt_app();
    RemoteviewServer::SetUp();
  }
  bool pump_qt(const std::function<bool()>& pred) {
    return pump_until([&] {
      QCoreApplication::processEvents();
      return pred();
    });
  }
};

}  // namespace clienttest
