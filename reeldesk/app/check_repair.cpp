#include "reeldesk/app/check_repair.h"

#include <algorithm>

#include "encboard/aviformat/avi_layout.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/tree_nofollow.h"
#include "reeldesk/app/rules.h"
#include "reeldesk/repair/avi_index.h"
#include "reeldesk/shared/journal.h"
#include "reeldesk/shared/media_type.h"

namespace reeldesk {

CheckRepairWalk::Content CheckRepairWalk::RecordingContent(const std::string& path) {
  Content c;
  const auto length = plat::file_size(path);
  if (!length) return c;
  if (*length <= aviformat::kFirstChunkOffset) {
    c.readable = true;  // no room for a single chunk
    return c;
  }
  // The chunks are walked exactly as the index rebuild walks them, so that
  // what is counted here is what the index will list.
  const AviChunkCount chunks = count_avi_chunks(path);
  if (!chunks.walked) return c;
  c.readable = true;
  c.frames = chunks.frames;
  c.pictures = chunks.pictures;
  // Only a recording that holds pictures is repaired: an empty one stays as
  // it is until the user has answered whether to delete it.
  const uint8_t type = DetectMediaType(path);
  if (c.pictures > 0 && (type == MediaWpkzAvi || type == MediaMp42Avi) && AviIndexMissing(path))
    RebuildAviIndex(path);
  return c;
}

int64_t CheckRepairWalk::RecordingFrames(const std::string& path) {
  const Content c = RecordingContent(path);
  return c.pictures > 0 ? c.frames : 0;
}

std::vector<plat::DirEntry> CheckRepairWalk::TreeEntries(const std::string& dir, std::string_view pattern) {
  std::vector<plat::DirEntry> out = plat::list_directory_nofollow(dir, pattern);
  for (const auto& e : out) {
    if (!e.is_link) continue;
    std::string path = plat::path_join(dir, e.name);
    if (std::find(links_said_.begin(), links_said_.end(), path) != links_said_.end()) continue;
    AppendPlaybackJournal("Link not followed: " + path);
    links_said_.push_back(std::move(path));
  }
  return out;
}

void CheckRepairWalk::Run(const std::vector<std::string>& roots) {
  restored = 0;
  delete_all_ = keep_all_ = false;
  stop_ = false;
  running_ = true;
  found.clear();
  rows.clear();
  auto pause = [this] {
    if (yield) yield();
    plat::sleep_ms(1);
    return stop_;
  };
  for (const auto& root : roots) {
    for (const auto& server : TreeEntries(root, "*")) {
      if (pause()) break;
      if (!server.is_dir) continue;
      const std::string s = root + server.name;
      for (const auto& camera : TreeEntries(s, "*")) {
        if (pause()) break;
        if (!camera.is_dir) continue;
        const std::string c = s + "\\" + camera.name;
        for (const auto& day : TreeEntries(c, "*")) {
          if (pause()) break;
          if (!day.is_dir || day.name.size() != 8) continue;
          RepairFolderFiles(c + "\\" + day.name);
        }
      }
    }
    if (stop_) break;
  }
  running_ = false;
  if (changed) changed();
}

void CheckRepairWalk::RepairFolderFiles(const std::string& folder) {
  for (const auto& e : TreeEntries(folder, "*.avi")) {
    if (yield) yield();
    if (stop_) return;
    if (e.is_dir || e.is_link || !IsProvisionalName(e.name)) continue;
    const std::string path = folder + "\\" + e.name;
    if (!plat::file_exists(path) || plat::is_write_locked(path)) continue;
    found.push_back(path);
    if (FinalRecordingName(e.name, 1).empty()) {
      // No start time to name it by: not the recorder's provisional name.
      // It is left as it is (not measured, repaired, renamed or offered for
      // deletion) and reported as not repaired.
      AddRepairRow(path, "", std::to_string(plat::file_size(path).value_or(0) / 1000) + " KB", 2);
      if (changed) changed();
      continue;
    }
    const Content content = RecordingContent(path);
    const int64_t frames = content.pictures > 0 ? content.frames : 0;
    const std::string size = std::to_string(plat::file_size(path).value_or(0) / 1000) + " KB";
    if (!content.readable) {
      AddRepairRow(path, "", size, 2);  // what it holds is unknown: kept under its name
    } else if (frames <= 0) {
      AddRepairRow(path, "", size, 1);
    } else {
      const std::string name = FinalRecordingName(e.name, frames);
      AddRepairRow(path, name, size, plat::rename_file_nofollow(path, folder + "\\" + name) ? 3 : 2);
      ++restored;
    }
    if (changed) changed();
    plat::sleep_ms(1);
  }
}

void CheckRepairWalk::AddRepairRow(const std::string& path, const std::string& new_name, const std::string& size,
                                   int kind) {
  RepairRow r{path, "修复失败", size};
  auto remove = [&] { r.result = plat::delete_file_nofollow(path) ? "已删除" : "删除失败"; };
  // After "Yes to all" the walk's later empty recordings go without a
  // question, after "No to all" they stay; a walk starts asking again.
  if (kind == 1) {
    if (delete_all_) {
      remove();
    } else if (keep_all_) {
      r.result = "未删除";
    } else {
      switch (ask ? ask(path) : DeleteAnswer::No) {
        case DeleteAnswer::Yes: delete_all_ = keep_all_ = false; remove(); break;
        case DeleteAnswer::No: delete_all_ = keep_all_ = false; r.result = "未删除"; break;
        case DeleteAnswer::NoToAll: keep_all_ = true, delete_all_ = false; r.result = "未删除"; break;
        case DeleteAnswer::YesToAll: delete_all_ = true, keep_all_ = false; remove(); break;
        case DeleteAnswer::Closed: break;
      }
    }
  } else if (kind == 3) {
    r.result = new_name;
  }
  rows.push_back(r);
}

}  // namespace reeldesk
