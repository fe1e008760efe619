// The search's hooks with no playback window around it: nothing to show,
// and the platform's computer name. Tests derive from it to watch a hook.
#pragma once
#include <string>

#include "platform/net.h"
#include "reeldesk/search/recording_search.h"

namespace reeldesk::testing {

struct QuietSearchHooks : SearchHooks {
  void set_panels_enabled(bool) override {}
  void set_busy(bool) override {}
  std::string computer_name() override { return plat::net::computer_name(); }
  void close_media_play(int) override {}
  void stop_channel(int) override {}
  void click_row(int) override {}
  void show_timeline(int) override {}
  void choose_playing_channel(int) override {}
  void set_caption_strip(int, const std::string&) override {}
  void set_channel_button(int, const std::string&) override {}
  void set_video_panel_visible(bool) override {}
  void show_grid_only(int) override {}
  void reset_selected_display() override {}
};

}  // namespace reeldesk::testing
