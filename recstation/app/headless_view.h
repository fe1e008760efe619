// The channel display's view of a recorder without a screen (the headless
// program, and tests that draw nothing).
#pragma once
#include "recstation/devices/channel_control.h"

namespace rec {

// The channel display headless: no panes, so no pane window or rectangle
// and no buttons; a camera is never shown, so none is hidden.
class HeadlessView : public ChannelViewHooks {
 public:
  PaneRect display_rect(int) override { return {}; }
  PaneRect pane_size(int) override { return {}; }
  plat::Hwnd pane_window(int) override { return 0; }
  void set_failure_look(int) override {}
  void repaint(int) override {}
  void monitor_button(int, bool) override {}
  void camera_buttons_enabled(int, bool) override {}
  void hide_from_pane(int) override {}
  void release_record_button(int) override {}
  bool mask_edit_mode() override { return false; }
};

}  // namespace rec
