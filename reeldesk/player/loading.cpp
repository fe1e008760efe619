#include "reeldesk/player/loading.h"

#include <cinttypes>
#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "reeldesk/shared/recording_names.h"
#include "reeldesk/repair/avi_index.h"
#include "reeldesk/shared/journal.h"
#include "reeldesk/shared/media_type.h"
#include "reeldesk/shared/text_routines.h"

namespace reeldesk {

namespace {

// A rebuilt index changes the file on disk: the loader says so in the
// pending playback journal (merged into "PBJournal.drv" by the journal tick),
// with the pictures kept and the damaged stretches passed over.
void journal_rebuild(std::string_view path, const AviRebuildReport& rep) {
  std::string text = std::string(path) + ": ";
  char buf[160];
  if (rep.result == AviRebuildReport::Result::Rebuilt) {
    std::snprintf(buf, sizeof buf, "index rebuilt, %u pictures, %zu damaged stretches (%" PRIu64 " bytes) passed over",
                  rep.pictures, rep.dropped.size(), rep.dropped_bytes);
    text += buf;
    for (const auto& d : rep.dropped) {
      std::snprintf(buf, sizeof buf, " %" PRIu64 "-%" PRIu64, d.begin, d.end);
      text += buf;
    }
  } else {
    text += std::string("index missing, ") + describe(rep.result);
  }
  AppendPlaybackJournal(text);
}

}  // namespace

bool FileNameMediaPlayer(MediaPlayUnit& u, std::string_view path, int channel, bool icon, const LoadHooks& hooks) {
  if (channel < 1 || channel > 4) return false;
  const size_t c = size_t(channel);
  if (!path.empty()) {
    for (int o = 1; o <= 4; ++o)
      if (o != channel && iequals(u.ChannelFileName[size_t(o)], path)) return false;
  }
  u.ChannelFileName[c] = std::string(path);
  if (icon) {
    if (!u.GetChannelVisible(channel)) u.SetChannelVisible(channel, true);
    std::string letter;
    const std::string name = plat::path_name(path);
    if (has_recording_name_length(name)) letter = name.substr(0, 1);
    if (hooks.icon) hooks.icon(channel, "Camera" + letter);
  }
  if (hooks.yield) hooks.yield();
  // Close whatever the channel had open, on both engines.
  u.library().Stop(channel);
  u.library().CloseFile(channel);
  u.ChannelMediaControl[c]->set_file_name("");
  u.ChannelPlayState[c] = 0;

  if (!path.empty()) {
    uint8_t type = DetectMediaType(path);
    if (type == MediaOther) type = MediaContainer;
    u.ChannelMediaType[c] = type;
    if (type == MediaContainer) {
      const std::string p(path);
      if (!u.library().OpenFile(channel, p.c_str())) {
        const uint32_t err = u.library().GetLastError(channel);
        u.library().CloseFile(channel);
        if (err == PLAYM4_FILEHEADER_UNKNOWN) PrependStreamHeader(path);
      }
    } else if (type == MediaWpkzAvi && AviIndexMissing(path)) {
      journal_rebuild(path, rebuild_avi_index(path));
    }
  }
  // A file the engine could not open is not the channel's file: nothing is
  // played, stepped or shot from it.
  if (!u.OpenChannelFile(channel, path)) u.ChannelFileName[c].clear();
  if (hooks.redraw) hooks.redraw();
  u.ChannelPlayState[c] = 6;
  return true;
}

}  // namespace reeldesk
