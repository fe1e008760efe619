// What the desktop tests of a run of rows share: the build and the list
// action they run with, and the main window's controls reached as a hand
// reaches them.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/testing/desktop.h"
#include "reeldesk/tests/desktop_builds.h"

namespace vqltest {

class PlaybackRunTest : public DesktopTestWithParam<BuildAndAction> {
 protected:
  const Build& build() const { return std::get<0>(GetParam()); }
  bool solo() const { return std::string(build().program) == "reelsolo"; }
  std::string files(int n) const { return (solo() ? "文件数： " : "Files: ") + std::to_string(n); }

  std::optional<Control> control(const std::string& what) const {
    for (const auto& c : desk_.controls(w_))
      if (c.is(what)) return c;
    return std::nullopt;
  }
  std::string text(const std::string& what) const {
    const auto c = control(what);
    return c ? c->text : "(none)";
  }
  // Clicks the control where a hand does: its middle, or `x` pixels from its left.
  void click(const std::string& what, std::optional<int> x = std::nullopt) {
    const auto c = control(what);
    ASSERT_TRUE(c) << what;
    desk_.click(w_, x ? c->rect.left() + *x : c->rect.center().x(), c->rect.center().y());
    ASSERT_TRUE(desk_.ping(w_));
  }

  XWindow w_ = 0;
};

}  // namespace vqltest
