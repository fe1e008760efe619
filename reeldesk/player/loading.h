// Loading a recording into a channel: the engine is chosen from the file's
// first bytes, and two kinds of damage a power loss leaves are repaired first
// (a stream file without its container head, a recorder AVI without index).
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "reeldesk/player/channel_player.h"

namespace reeldesk {

// What the window does around a load; every hook may be left empty.
struct LoadHooks {
  std::function<void()> yield;                                 // let messages run
  std::function<void(int channel, const std::string&)> icon;   // "Camera" + event letter
  std::function<void()> redraw;                                // the four channels
};

// FileNameMediaPlayer: loads path into the channel (an empty path unloads
// it). A file that another channel shows is not loaded twice: false then,
// and the channel is left as it was. True when the channel took the request;
// a file that neither engine can open leaves the channel without a file
// (GetChannelFileName empty).
bool FileNameMediaPlayer(MediaPlayUnit& unit, std::string_view path, int channel, bool icon,
                         const LoadHooks& hooks = {});

}  // namespace reeldesk
