#include "recstation/recording/record_control.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/recording_names.h"
#include "recstation/devices/card_calls.h"
#include "recstation/devices/channel_control.h"
#include "recstation/recording/drive_room.h"
#include "recstation/state/journal.h"
#include "recstation/state/message_ids.h"
#include "recstation/state/shared_routines.h"

namespace rec {

// ---- Drive choice ----

int64_t DriveScore(int64_t free_mb, int64_t total_mb) {
  const int64_t num = (free_mb - kReserveMB) * 100;
  const int64_t den = total_mb - kReserveMB;
  if (den <= 0 || num <= 0) return 0;
  int64_t q = num / den;
  const int64_t rem2 = (num % den) * 2;
  if (rem2 > den || (rem2 == den && (q % 2) != 0)) ++q;
  return q;
}

char ChooseRecordDriveFrom(const std::vector<DriveSpaceMB>& drives, bool hd_memory_mode,
                           int64_t circular_mb, char current) {
  auto usable = [](const DriveSpaceMB& d) { return d.free_mb > kReserveMB; };
  if (hd_memory_mode) {
    for (const DriveSpaceMB& d : drives)
      if (usable(d)) return d.letter;
    return 0;
  }
  char best = 0;
  int64_t best_score = 0;
  for (const DriveSpaceMB& d : drives) {
    if (!usable(d) || d.free_mb <= circular_mb + kReserveMB) continue;
    const int64_t score = DriveScore(d.free_mb, d.total_mb);
    if (score > best_score) {  // the earlier letter keeps a tie; 0 never wins
      best = d.letter;
      best_score = score;
    }
  }
  if (best != 0) return best;
  // The first usable drive after the current one, then from C round to it.
  for (const DriveSpaceMB& d : drives)
    if (d.letter > current && usable(d)) return d.letter;
  for (const DriveSpaceMB& d : drives)
    if (d.letter <= current && usable(d)) return d.letter;
  return 0;
}

std::vector<DriveSpaceMB> ReadRecordDrives(int32_t drive_mask) {
  std::vector<DriveSpaceMB> out;
  const uint32_t mask = static_cast<uint32_t>(drive_mask);
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if ((mask & (1u << (letter - 'A'))) == 0) continue;
    const auto space = plat::disk_space(letter);
    if (!space) continue;
    out.push_back({letter, int64_t(space->free / 1048576), int64_t(space->total / 1048576)});
  }
  return out;
}

// ---- Names ----

std::string CameraFolderName(std::string_view title, int camera) {
  return plat::camera_folder_name(title, "Camera " + std::to_string(camera), camera);
}

char RecordingEventLetter(int mode) {
  if (mode == kModeAlarm) return 'A';
  if (mode == kModeSchedule) return 'S';
  return 'R';
}

std::string FormatHhmmss(const plat::LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.hour, t.minute, t.second);
  return buf;
}

std::string FormatYyyymmdd(const plat::LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

const char* NameHolderText(plat::NameHolder holder) {
  switch (holder) {
    case plat::NameHolder::None: return "free";
    case plat::NameHolder::File: return "a file";
    case plat::NameHolder::FileWithSecondName: return "a file with a second name";
    case plat::NameHolder::Link: return "a symbolic link";
    case plat::NameHolder::DanglingLink: return "a symbolic link to nothing";
    case plat::NameHolder::Folder: return "a folder";
    case plat::NameHolder::Other: return "an entry that is no file";
  }
  return "an entry that is no file";
}

std::string FinalRecordingName(std::string_view file_name, const plat::LocalTime& end,
                               int32_t frames) {
  char count[24];
  std::snprintf(count, sizeof count, "-%.5d.AVI", frames);
  return std::string(file_name) + "-" + FormatHhmmss(end) + count;
}

// ---- Control ----

RecordControl::RecordControl(CardCalls& calls, ConfigStore& config, ChannelRecordStates& states,
                             ChannelControl& channels)
    : calls_(calls),
      config_(config),
      states_(states),
      channels_(channels),
      close_wait_([] { plat::sleep_ms(10); }) {
  plat::set_recording_loss_reporter([this](const plat::RecordingLoss& loss) { on_loss(loss); });
}

RecordControl::~RecordControl() { plat::set_recording_loss_reporter(nullptr); }

// On the writer's thread: kept for the camera whose file it is, and told on
// the recording thread's next pass.
void RecordControl::on_loss(const plat::RecordingLoss& loss) {
  std::lock_guard lk(loss_mu_);
  for (int camera = 1; camera <= kCameras; ++camera)
    for (const std::string& f : loss_files_[size_t(camera)])
      if (!f.empty() && f == loss.win_path) {
        losses_.push_back({camera, loss, plat::local_time()});
        return;
      }
}

void RecordControl::ReportWriteLosses(int camera) {
  if (camera < 1 || camera > kCameras) return;
  std::vector<Loss> mine;
  {
    std::lock_guard lk(loss_mu_);
    if (losses_.empty()) return;
    for (auto it = losses_.begin(); it != losses_.end();) {
      if (it->camera == camera) {
        mine.push_back(std::move(*it));
        it = losses_.erase(it);
      } else {
        ++it;
      }
    }
  }
  CameraSlot& slot = slots_[size_t(camera)];
  std::lock_guard lk(slot.mu);
  for (const Loss& l : mine) {
    if (l.loss.kind == plat::RecordingLoss::Kind::NotMade) continue;  // told by the start that asked
    if (l.loss.kind == plat::RecordingLoss::Kind::Failed) {
      if (!slot.spell) {
        slot.spell = true;
        slot.spell_begin = l.at;
        slot.spell_lost = 0;
        slot.spell_error = l.loss.error;
        slot.spell_file = l.loss.win_path;
        if (plat::is_space_error(l.loss.error) && main_window_ != 0)
          plat::post_message(main_window_, kWmRecordSpaceFailed, plat::WParam(camera), 0);
        if (report_)
          report_("camera " + std::to_string(camera) + " cannot write " + l.loss.win_path + ": " +
                  std::strerror(l.loss.error));
      }
      slot.spell_lost += l.loss.pictures;
      continue;
    }
    if (!slot.spell) continue;
    slot.spell_lost += l.loss.pictures;
    slot.spell = false;
    const std::string text = std::string(kRecordWriteErrorText) + std::to_string(camera) + ": " +
                             std::to_string(slot.spell_lost) + " pictures lost from " +
                             FormatHhmmss(slot.spell_begin) + " to " + FormatHhmmss(l.at) +
                             ". FN:" + slot.spell_file;
    WriteErrorText(text, slot.spell_error);
    if (report_) report_("camera " + std::to_string(camera) + " writes again: " + text);
  }
}

void RecordControl::set_computer_name(std::string name) {
  std::lock_guard lk(name_mu_);
  computer_name_ = std::move(name);
  computer_name_set_ = true;
}

std::string RecordControl::computer_name() {
  std::lock_guard lk(name_mu_);
  if (!computer_name_set_) {
    computer_name_ = ReadComputerName();
    computer_name_set_ = true;
  }
  return computer_name_;
}

char RecordControl::ChooseRecordDrive() {
  const auto c = config_.snapshot();
  return ChooseRecordDriveFrom(ReadRecordDrives(c->options.Drive), c->options.HDMemoryMode,
                               c->options.CirCularSpace, current_drive_.load());
}

RecordControl::Built RecordControl::build_name(int camera, int mode, const plat::LocalTime& now) {
  const char d = ChooseRecordDrive();
  if (d < 'C' || d > 'Z') return {NameKind::NoDrive, ""};
  current_drive_.store(d);
  const auto c = config_.snapshot();
  const std::string title = CameraFolderName(c->cameras[size_t(camera)].CameraTitle, camera);
  const std::string levels[] = {
      std::string(1, d) + ":\\Vql-Video",
      "\\Image",
      "\\" + plat::clean_folder_name(computer_name(), kDefaultComputerName),
      "\\" + title,
      "\\" + FormatYyyymmdd(now),
  };
  // Every level is made and opened without following a link: a link put
  // into the tree (to lead the recordings elsewhere) is said and replaced by
  // a real folder, so that nothing is written outside the drive.
  std::string path;
  for (const std::string& level : levels) path += level;
  std::vector<std::string> links;
  std::optional<plat::FolderHold> folders = plat::make_directories_held(path, &links);
  const bool made = folders.has_value();
  for (const std::string& link : links) {
    WriteErrorText(std::string(kRecordFolderLinkText) + link, 0);
    if (report_) report_("camera " + std::to_string(camera) + " found a link in its folders: " + link);
  }
  if (!made) return {NameKind::MkdirError, kMkdirError};
  path += "\\";
  path += RecordingEventLetter(mode);
  path += "-";
  // The name of the start's second. A start in the same second as the
  // camera's own file that still waits for its final name waits for the
  // next second. A name somebody else has taken (a file, a link, a folder)
  // is neither written over nor waited for: the first later second of the
  // day whose name is free names the file, and the taken name is said once
  // per spell.
  const int first = now.hour * 3600 + now.minute * 60 + now.second;
  CameraSlot& slot = slots_[size_t(camera)];
  for (int second = first; second < 86400 && second - first < kNameSearchSeconds; ++second) {
    plat::LocalTime t = now;
    t.hour = second / 3600;
    t.minute = second / 60 % 60;
    t.second = second % 60;
    const std::string name = path + FormatHhmmss(t);
    const plat::NameHolder holder = plat::name_holder_nofollow(name + ".AVI");
    if (holder == plat::NameHolder::None) {
      if (second == first) slot.name_spell = false;
      return {NameKind::Ok, name, t, std::move(folders)};
    }
    if (own_unfinished(camera, name)) return {NameKind::Taken, kNameTaken};
    if (!slot.name_spell) {
      slot.name_spell = true;
      WriteErrorText(std::string(kRecordNameTakenText) + name + ".AVI (" + NameHolderText(holder) + ")", 0);
      if (report_)
        report_("camera " + std::to_string(camera) + " finds " + name + ".AVI taken (" + NameHolderText(holder) +
                "): it records under the next free name");
    }
  }
  return {NameKind::Taken, kNameTaken};
}

bool RecordControl::own_unfinished(int camera, const std::string& name) const {
  const CameraSlot& slot = slots_[size_t(camera)];
  return std::any_of(slot.pending.begin(), slot.pending.end(),
                     [&](const PendingRename& p) { return p.old_name == name; }) ||
         states_[size_t(camera)].PendingOldName == name;
}

std::string RecordControl::BuildRecordingFileName(int camera, int mode,
                                                  const plat::LocalTime& now) {
  if (camera < 1 || camera > kCameras) return "";
  std::lock_guard lk(slots_[size_t(camera)].mu);
  return build_name(camera, mode, now).path;
}

void RecordControl::SetRecordParameters(int camera, int mode, const plat::LocalTime& now) {
  if (camera < 1 || camera > kCameras) return;
  const auto c = config_.snapshot();
  const RecordSchedule& s = c->schedules[size_t(camera)];
  const CameraSettings& cam = c->cameras[size_t(camera)];
  const uint16_t k = cam.Card, l = cam.Channel;
  calls_.Set_PrepRecode_Time(k, l, mode == kModeAlarm && s.PreAlarmOn ? int32_t(s.PreAlarmSec) : 0);
  uint8_t rate = s.InstantFs, quality = s.InstantImgQua;
  if (mode == kModeAlarm) {
    rate = s.AlarmFs;
    quality = s.AlarmImgQua;
  } else if (mode == kModeSchedule) {
    const bool weekend = IsWeekend(now);
    rate = weekend ? s.WkendFS : s.WkDayFS;
    quality = weekend ? s.WkendImgQua : s.WkDayImgQua;
  }
  calls_.Set_Frame_Rate(k, l, rate);
  calls_.Set_RecMode(k, l, quality == 1);
  uint32_t fourcc = PackFourCC('M', 'P', '4', '2');
  if (s.Compression == 2) fourcc = PackFourCC('D', 'I', 'V', '4');
  if (s.Compression == 3) fourcc = PackFourCC('I', 'V', '5', '0');
  calls_.Set_Compression(k, l, static_cast<int32_t>(fourcc));
  calls_.Set_DataRate(k, l, s.DataRate);
  calls_.Set_Compress(k, l, s.Compress);
  const int cards = cards_found_.load();
  if (s.Audio >= 10 && s.Audio <= 9 + cards)
    calls_.Set_Record_Audio_Option(k, l, true, uint16_t(s.Audio - 9));
  else
    calls_.Set_Record_Audio_Option(k, l, false, 0);
}

void RecordControl::notice(plat::WParam code, std::atomic<bool>& sent) {
  if (sent.exchange(true)) return;
  if (main_window_ != 0) plat::post_message(main_window_, WM_RECORDER_NOTIFY, code, 0);
}

RecordControl::StartStage RecordControl::open_file(int camera, int mode, uint8_t kind,
                                                   const plat::LocalTime& now, int32_t& result) {
  ChannelRecordState& st = states_[size_t(camera)];
  const Built name = build_name(camera, mode, now);
  switch (name.kind) {
    case NameKind::NoDrive:
      st.FileName.clear();
      say_no_room(camera);
      notice(kNotifyNoRecordDrive, notice_no_drive_sent_);
      return kEarlyReturn;
    case NameKind::MkdirError:
      st.FileName = kMkdirError;
      notice(kNotifyMkdirError, notice_mkdir_sent_);
      return kEarlyReturn;
    case NameKind::Taken:
      return kEarlyReturn;
    case NameKind::Ok:
      break;
  }
  st.FileName = name.path;
  slots_[size_t(camera)].named = name.named;
  {
    // The writer's loss reports name the file; the last file's still come
    // as it closes.
    std::lock_guard lk(loss_mu_);
    auto& files = loss_files_[size_t(camera)];
    if (files[0] != st.FileName + ".AVI") {
      files[1] = files[0];
      files[0] = st.FileName + ".AVI";
    }
  }
  channels_.SetRecordUse(camera, true);
  const CameraSettings cam = config_.snapshot()->cameras[size_t(camera)];
  if (!channels_.UpdateChannelCapture(cam.Card, cam.Channel)) return kEarlyReturn;
  SetRecordParameters(camera, mode, now);
  result = calls_.Record_Video(cam.Card, cam.Channel, st.FileName + ".AVI", kind);
  if (result != 0) {
    // The library answers -1 whatever kept the file from being made; the
    // writer has told why (on this thread, within the call).
    if (const int error = take_not_made(camera, st.FileName + ".AVI"); error != 0) {
      result = error;
      return kFileNotMade;
    }
    return kLibraryRefused;
  }
  st.Recording = true;
  st.StartTime = to_date_time(now);
  // The file the writer has just made: the one to watch and to name.
  CameraSlot& slot = slots_[size_t(camera)];
  slot.no_room = false;
  slot.file_checked = st.StartTime;
  hold_file(camera, st.FileName + ".AVI");
  slot.file_seen = slot.file_id.has_value();
  if (report_) report_("camera " + std::to_string(camera) + " records into " + st.FileName + ".AVI");
  return kStarted;
}

void RecordControl::say_no_room(int camera) {
  CameraSlot& slot = slots_[size_t(camera)];
  if (slot.no_room) return;
  // No drive at all is the configuration's matter (the notice says it);
  // drives there, none with more than the reserve free, is want of room.
  const auto c = config_.snapshot();
  const std::vector<DriveSpaceMB> drives = ReadRecordDrives(c->options.Drive);
  if (drives.empty()) return;
  slot.no_room = true;
  const std::string line = NoRoomCameraLine(CameraLabel(camera, c->cameras[size_t(camera)].CameraTitle), drives);
  WriteErrorText(line, ENOSPC);
  if (report_) report_(line);
}

void RecordControl::ReportNoRoom() {
  report_erased_at_once();
  std::vector<int> refused;
  uint64_t need = 0;
  for (int camera = 1; camera <= kCameras; ++camera) {
    CameraSlot& slot = slots_[size_t(camera)];
    std::lock_guard lk(slot.mu);
    if (slot.no_room) refused.push_back(camera);
    if (slot.no_room || states_[size_t(camera)].Recording) need += slot.span_bytes;
  }
  if (refused.empty()) {
    no_room_cameras_.clear();
    no_room_looked_ = false;
    kept_alarms_said_ = 0;
    return;
  }
  // Cameras that change files together meet the want of room a pass or so
  // apart: the drives are looked at once the set has stood for a pass, and
  // again only when it changes.
  if (refused != no_room_cameras_) {
    no_room_cameras_ = refused;
    no_room_looked_ = false;
    return;
  }
  if (no_room_looked_) return;
  no_room_looked_ = true;
  const auto c = config_.snapshot();
  if (c->options.DeleteAlarmFiles) return;  // the disk-space library erases them too
  say_crowded_drives(*c, refused, need, kept_alarms_said_,
                     [](const DriveSpaceMB& d, int64_t) {
                       return d.total_mb <= kReserveMB ? 0 : uint64_t(d.total_mb - kReserveMB);
                     },
                     KeptAlarmsLine);
}

std::vector<std::string> RecordControl::say_crowded_drives(
    const Configuration& c, const std::vector<int>& cameras, uint64_t need, uint32_t& said,
    uint64_t (*room_of)(const DriveSpaceMB&, int64_t circular_mb),
    std::string (*line_of)(char, uint64_t, uint64_t, const std::vector<std::string>&)) {
  std::vector<std::string> names;
  for (int camera : cameras) names.push_back(CameraLabel(camera, c.cameras[size_t(camera)].CameraTitle));
  for (const DriveSpaceMB& d : ReadRecordDrives(c.options.Drive)) {
    const uint32_t bit = 1u << (d.letter - 'A');
    if ((said & bit) != 0) continue;
    const uint64_t room = room_of(d, c.options.CirCularSpace);
    uint64_t alarms = 0;
    if (room == 0 || !crowded(d.letter, room, need, alarms)) continue;
    said |= bit;
    say_room_line(line_of(d.letter, alarms, room, names));
  }
  return names;
}

uint32_t RecordControl::still_crowded(uint32_t drives, uint64_t need) {
  const auto c = config_.snapshot();
  uint32_t still = 0;
  for (const DriveSpaceMB& d : ReadRecordDrives(c->options.Drive)) {
    const uint32_t bit = 1u << (d.letter - 'A');
    uint64_t alarms = 0;
    if ((drives & bit) != 0 && crowded(d.letter, RecordingRoomMB(d.total_mb, c->options.CirCularSpace), need, alarms))
      still |= bit;
  }
  return still;
}

bool RecordControl::crowded(char drive, uint64_t room_mb, uint64_t need, uint64_t& alarm_mb) {
  constexpr uint64_t kMB = 1048576;
  alarm_mb = AlarmRecordingBytes(drive) / kMB;
  // A span needs its whole megabytes: part of one does not hold it.
  return KeptAlarmsCrowdOut(alarm_mb, room_mb, (need + kMB - 1) / kMB);
}

void RecordControl::say_room_line(const std::string& line) {
  WriteErrorText(line, ENOSPC);
  AppendDiskReclaimReport(line);
  if (report_) report_(line);
}

void RecordControl::report_erased_at_once() {
  // Looked at once a clock second: a finished file goes a clock second or
  // two after its final name when there is no room for it.
  const plat::SteadyTime now = plat::clock().monotonic();
  if (erased_looked_at_ && now - *erased_looked_at_ < std::chrono::seconds(1)) return;
  erased_looked_at_ = now;
  std::vector<int> erased;
  bool any = false;
  uint64_t need = 0;
  for (int camera = 1; camera <= kCameras; ++camera) {
    CameraSlot& slot = slots_[size_t(camera)];
    std::lock_guard lk(slot.mu);
    if (!slot.erased_at_once && !slot.last_finished.empty() && !plat::file_exists(slot.last_finished))
      slot.erased_at_once = true;
    // A camera that has stopped recording (not at a mere file change: two
    // looks running) is out of the spell. One still asked to record, whose
    // start fails for a while (a processor restarted, a folder it cannot
    // make), is not: it loses its files again once it records.
    slot.idle_looks = states_[size_t(camera)].Recording || slot.asked ? 0 : slot.idle_looks + 1;
    if (slot.idle_looks >= 2) slot.erased_at_once = false;
    any = any || slot.erased_at_once;
    // Named while it records: a camera that cannot start a file is said
    // as such.
    if (slot.erased_at_once && states_[size_t(camera)].Recording) erased.push_back(camera);
    if (states_[size_t(camera)].Recording || slot.asked) need += slot.span_bytes;
  }
  // The spell lasts while a drive said in it stays crowded: a camera that
  // keeps a short file (it fits the room left) or an alarm file, or stops a
  // few seconds to switch between them, does not end it. The drives are
  // looked at once every ten clock seconds, cameras losing files or not:
  // alarm recordings taken away end the spell even before a camera has
  // kept two files in a row, so that when they come back that is said.
  if (kept_alarms_erasing_said_ != 0 &&
      (!erasing_drives_looked_at_ || now - *erasing_drives_looked_at_ >= std::chrono::seconds(10))) {
    erasing_drives_looked_at_ = now;
    kept_alarms_erasing_said_ = still_crowded(kept_alarms_erasing_said_, need);
    if (kept_alarms_erasing_said_ == 0) {
      // A camera is in the next spell once a file it finishes from now on
      // is erased at once.
      for (int camera = 1; camera <= kCameras; ++camera) {
        CameraSlot& slot = slots_[size_t(camera)];
        std::lock_guard lk(slot.mu);
        slot.erased_at_once = false;
        slot.last_finished.clear();
      }
      any = false;
    }
  }
  if (!any) {
    erased_cameras_.clear();
    if (kept_alarms_erasing_said_ == 0) erasing_named_.assign(erasing_named_.size(), false);
    return;
  }
  if (erased.empty()) return;
  // Cameras that change files together lose them a few clock seconds
  // apart: the drives are looked at once the set has stood for ten.
  if (erased != erased_cameras_) {
    erased_cameras_ = erased;
    erased_since_ = now;
    return;
  }
  if (now - erased_since_ < std::chrono::seconds(10)) return;
  const auto c = config_.snapshot();
  if (c->options.DeleteAlarmFiles) return;  // the disk-space library erases them too
  const uint32_t said_before = kept_alarms_erasing_said_;
  const std::vector<std::string> names = say_crowded_drives(
      *c, erased, need, kept_alarms_erasing_said_,
      [](const DriveSpaceMB& d, int64_t circular_mb) { return RecordingRoomMB(d.total_mb, circular_mb); },
      KeptAlarmsErasingLine);
  if (kept_alarms_erasing_said_ != said_before)
    for (int camera : erased) erasing_named_[size_t(camera)] = true;
  // A camera that comes to lose its files later in the spell is said by
  // itself, once.
  if (kept_alarms_erasing_said_ == 0) return;
  for (size_t i = 0; i < erased.size(); ++i) {
    if (erasing_named_[size_t(erased[i])]) continue;
    erasing_named_[size_t(erased[i])] = true;
    say_room_line(names[i] + " cannot keep its recordings: its finished files are erased at once, "
                             "kept alarm recordings taking the room kept for recordings");
  }
}

namespace {
// The alarm timer reads the count on the main thread (the watchdog starves
// on a recording that keeps failing): stored whole.
void set_fail_count(ChannelRecordState& st, uint8_t n) {
  std::atomic_ref<uint8_t>(st.StartFailCount).store(n);
}
}  // namespace

int RecordControl::take_not_made(int camera, const std::string& win_path) {
  std::lock_guard lk(loss_mu_);
  int error = 0;
  std::erase_if(losses_, [&](const Loss& l) {
    if (l.camera != camera || l.loss.kind != plat::RecordingLoss::Kind::NotMade) return false;
    if (l.loss.win_path == win_path && l.loss.error != 0) error = l.loss.error;
    return true;
  });
  return error;
}

RecordControl::StartStage RecordControl::start_file(int camera, int mode, uint8_t kind, const plat::LocalTime& now,
                                                    const char* fail_text) {
  // A file the writer could not make is tried again at once: under the
  // next free name when something took its name meanwhile, else under the
  // same name (the fault may have passed). The failure is counted once, so
  // the first of a spell is logged with the system's code; a retry that
  // works leaves the count as it was before this start.
  ChannelRecordState& st = states_[size_t(camera)];
  const uint8_t count_before = st.StartFailCount;
  int32_t r = 0;
  StartStage stage = open_file(camera, mode, kind, now, r);
  if (stage == kStarted || stage == kEarlyReturn) return stage;
  count_start_failure(camera, fail_text, r);
  if (stage != kFileNotMade) return stage;
  stage = open_file(camera, mode, kind, now, r);
  if (stage == kStarted) set_fail_count(st, count_before);
  return stage;
}

void RecordControl::count_start_failure(int camera, const char* first_text, int32_t r) {
  ChannelRecordState& st = states_[size_t(camera)];
  const uint8_t n = st.StartFailCount;
  if (n == 0) {
    WriteErrorText(std::string(first_text) + st.FileName + ".AVI", r);
    set_fail_count(st, 1);
  } else if (n == 20) {
    WriteErrorText(std::string(kPostRecordErrorText) + st.FileName + ".AVI", r);
    set_fail_count(st, kStartFailLimit);
  } else if (n < kStartFailLimit) {
    set_fail_count(st, uint8_t(n + 1));
  }
}

bool RecordControl::StartRecording(int camera, int mode, const plat::LocalTime& now) {
  if (camera < 1 || camera > kCameras) return false;
  CameraSlot& slot = slots_[size_t(camera)];
  std::lock_guard lk(slot.mu);
  ChannelRecordState& st = states_[size_t(camera)];
  if (st.Recording) return true;
  if (start_file(camera, mode, 0, now, kStartRecordErrorText) != kStarted) return false;
  set_fail_count(st, 0);
  return true;
}

void RecordControl::report_finished(int camera, const std::string& final_path, int32_t frames) {
  if (report_)
    report_("camera " + std::to_string(camera) + " finished " + final_path + " (" + std::to_string(frames) +
            " pictures)");
}

void RecordControl::final_rename(int camera, int32_t frames, const plat::LocalTime& at) {
  ChannelRecordState& st = states_[size_t(camera)];
  CameraSlot& slot = slots_[size_t(camera)];
  // A file named by a later second than its start (the names before were
  // taken) does not end, by its name, before it began.
  const auto second_of = [](const plat::LocalTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; };
  plat::LocalTime now = at;
  if (at.year == slot.named.year && at.month == slot.named.month && at.day == slot.named.day &&
      second_of(at) < second_of(slot.named)) {
    now = slot.named;
    now.millisecond = 0;
  }
  const std::string old_path = st.FileName + ".AVI";
  const std::string new_path = FinalRecordingName(st.FileName, now, frames);
  // A file not seen since the start (made by the library after it) is the
  // one found now, reached without following a link.
  const std::optional<plat::FileIdentity> id =
      slot.file_id ? slot.file_id : plat::file_identity_nofollow(old_path);
  slot.file_id.reset();
  const std::optional<plat::FileHold> hold = std::move(slot.hold);
  slot.hold.reset();
  try {
    // Only the file the writer made gets the name that counts its
    // pictures: another put in its place (or a link) is left as it is.
    const plat::IdentifiedRename r =
        id ? plat::rename_identified_file(old_path, plat::path_name(new_path), *id)
           : plat::IdentifiedRename::NotThere;
    if (r == plat::IdentifiedRename::Renamed) {
      if (const auto size = plat::file_size(new_path)) slot.span_bytes = std::max(slot.span_bytes, *size);
      // The file before still there: the camera keeps its recordings.
      if (!slot.last_finished.empty() && plat::file_exists(slot.last_finished)) slot.erased_at_once = false;
      slot.last_finished = new_path;
      report_finished(camera, new_path, frames);
      return;
    }
    // Moved away while it recorded (alone, or with its folder put aside
    // and another put in its place): it is whole where it went, under its
    // first name, and that is what is said; the recorder names nothing
    // outside its own folders.
    if (r == plat::IdentifiedRename::NotThere && hold && hold->still_named()) {
      const std::string place = hold->place();
      WriteErrorText(std::string(kRecordFileMovedText) + old_path + (place.empty() ? "" : " (now " + place + ")"), 0);
      if (report_)
        report_("camera " + std::to_string(camera) + " closed " + old_path + " (" + std::to_string(frames) +
                " pictures): it was moved away while recording" + (place.empty() ? "" : ", to " + place));
      return;
    }
    // Deleted while it recorded (with its folder, or alone): there is
    // nothing to name, and a name kept for later would name nothing.
    if (r == plat::IdentifiedRename::NotThere) {
      WriteErrorText(std::string(kRecordFileDeletedText) + old_path, 0);
      if (report_)
        report_("camera " + std::to_string(camera) + " lost " + old_path + " (" + std::to_string(frames) +
                " pictures): it was deleted while recording");
      return;
    }
    if (report_)
      report_("camera " + std::to_string(camera) + " closed " + old_path + " (" + std::to_string(frames) +
              " pictures); its final name waits: " + new_path);
    slot.pending.push_back({st.FileName, to_date_time(now), now, frames, *id});
    st.PendingOldName = st.FileName;
    st.PendingTime = to_date_time(now);
    st.PendingFrames = frames;
    WriteErrorText(std::string(kRenameErrorText) + old_path, 0);
    AddRenameQueue(old_path, new_path);
  } catch (const std::exception&) {
    WriteErrorText(std::string(kRenameExceptText) + old_path, 0);
    AddRenameQueue(old_path, new_path);
  }
}

void RecordControl::stop_failed(int camera, const char* text, int32_t r,
                                const plat::LocalTime& now) {
  // Logged at the first failure and then once a minute while it lasts; the
  // thread retries every pass.
  CameraSlot& slot = slots_[size_t(camera)];
  const double t = to_date_time(now);
  if (slot.stop_error_logged && whole_seconds_between(slot.stop_error_time, t) < kStopErrorRepeatSeconds)
    return;
  slot.stop_error_logged = true;
  slot.stop_error_time = t;
  WriteErrorText(std::string(text) + states_[size_t(camera)].FileName + ".AVI", r);
}

bool RecordControl::StopRecording(int camera, const plat::LocalTime& now) {
  if (camera < 1 || camera > kCameras) return false;
  CameraSlot& slot = slots_[size_t(camera)];
  std::lock_guard lk(slot.mu);
  ChannelRecordState& st = states_[size_t(camera)];
  if (!st.Recording) return true;
  const CameraSettings cam = config_.snapshot()->cameras[size_t(camera)];
  int32_t frames = 0;
  const int32_t r = calls_.UnRecord_Video(cam.Card, cam.Channel, &frames);
  if (r != 0) {
    stop_failed(camera, kStopRecordErrorText, r, now);
    return false;
  }
  slot.stop_error_logged = false;
  close_wait_();
  st.Recording = false;
  final_rename(camera, frames, now);
  ReportWriteLosses(camera);  // the close has told how its spell ended
  channels_.SetRecordUse(camera, false);
  channels_.UpdateChannelCapture(cam.Card, cam.Channel);
  return true;
}

int RecordControl::SwitchRecording(int camera, int mode, uint8_t kind, const plat::LocalTime& now) {
  if (camera < 1 || camera > kCameras) return -2;
  CameraSlot& slot = slots_[size_t(camera)];
  std::lock_guard lk(slot.mu);
  ChannelRecordState& st = states_[size_t(camera)];
  if (st.Recording) {
    const CameraSettings cam = config_.snapshot()->cameras[size_t(camera)];
    int32_t frames = 0;
    const int32_t r = calls_.UnRecord_Video(cam.Card, cam.Channel, &frames);
    if (r != 0) {
      stop_failed(camera, kStopRecordErrorTextSwitch, r, now);
      return -1;
    }
    slot.stop_error_logged = false;
    close_wait_();
    st.Recording = false;
    final_rename(camera, frames, now);
  }
  return start_file(camera, mode, kind, now, kStartRecordErrorTextSwitch) == kStarted ? 0 : -2;
}

void RecordControl::FollowMode(int camera, int mode, const plat::LocalTime& now) {
  if (camera < 1 || camera > kCameras) return;
  CameraSlot& slot = slots_[size_t(camera)];
  std::lock_guard lk(slot.mu);
  ReportWriteLosses(camera);
  ChannelRecordState& st = states_[size_t(camera)];
  slot.asked = mode != kModeNone;
  if (mode == kModeNone) {
    if (st.Recording && StopRecording(camera, now)) st.Mode = kModeNone;
  } else if (st.Recording) {
    if (st.Mode != mode && SwitchRecording(camera, mode, 0, now) == 0) st.Mode = uint8_t(mode);
  } else if (StartRecording(camera, mode, now)) {
    st.Mode = uint8_t(mode);
  }
  // File change. With mode 0 a recording that is still open is one whose
  // stop failed: it must not turn into a new file.
  if (mode == kModeNone || !st.Recording) return;
  if (file_gone(camera, now)) {
    SwitchRecording(camera, mode, 1, now);
    return;
  }
  const int64_t max_seconds = int64_t(config_.snapshot()->options.MaxRecordFileTime) * 60 - 1;
  if (whole_seconds_between(to_date_time(now), st.StartTime) >= max_seconds)
    SwitchRecording(camera, mode, 1, now);
}

// The library makes the file as the recording starts; one that was there
// and is not any more was deleted (on its own or with its folder) and is
// written on unseen, into nothing anybody can read.
bool RecordControl::file_gone(int camera, const plat::LocalTime& now) {
  CameraSlot& slot = slots_[size_t(camera)];
  const double t = to_date_time(now);
  if (std::llround(std::fabs(t - slot.file_checked) * 86400000.0) < kFileCheckMs) return false;
  slot.file_checked = t;
  // The writer's own file, reached without following a link: one put in
  // its place with its name (or a folder replaced by a link) is not it.
  const std::string name = states_[size_t(camera)].FileName + ".AVI";
  const auto id = plat::file_identity_nofollow(name);
  if (id && !slot.file_seen && !slot.file_id) hold_file(camera, name);
  const bool there = id && slot.file_id && *id == *slot.file_id;
  const bool gone = slot.file_seen && !there;
  slot.file_seen = there;
  return gone;
}

void RecordControl::hold_file(int camera, const std::string& win_path) {
  CameraSlot& slot = slots_[size_t(camera)];
  slot.hold = plat::FileHold::take(win_path);
  slot.file_id.reset();
  if (slot.hold) slot.file_id = slot.hold->identity();
}

void RecordControl::RetryPendingRenames(int camera) {
  if (camera < 1 || camera > kCameras) return;
  CameraSlot& slot = slots_[size_t(camera)];
  std::lock_guard lk(slot.mu);
  if (slot.pending.empty()) return;
  std::erase_if(slot.pending, [&](const PendingRename& p) {
    const std::string old_path = p.old_name + ".AVI";
    const std::string new_path = FinalRecordingName(p.old_name, p.end, p.frames);
    switch (plat::rename_identified_file(old_path, plat::path_name(new_path), p.file)) {
      case plat::IdentifiedRename::Renamed:
        report_finished(camera, new_path, p.frames);
        return true;
      case plat::IdentifiedRename::NotThere:
        return true;  // renamed by someone else, or erased
      case plat::IdentifiedRename::Failed:
        return false;
    }
    return false;
  });
  ChannelRecordState& st = states_[size_t(camera)];
  if (slot.pending.empty()) {
    st.PendingOldName.clear();
  } else {
    const PendingRename& last = slot.pending.back();
    st.PendingOldName = last.old_name;
    st.PendingTime = last.end_time;
    st.PendingFrames = last.frames;
  }
}

std::vector<PendingRename> RecordControl::pending_renames(int camera) const {
  if (camera < 1 || camera > kCameras) return {};
  std::lock_guard lk(slots_[size_t(camera)].mu);
  return slots_[size_t(camera)].pending;
}

std::string RecordControl::FileNameOf(int camera) const {
  if (camera < 1 || camera > kCameras) return "";
  std::lock_guard lk(slots_[size_t(camera)].mu);
  return states_[size_t(camera)].FileName;
}

void RecordControl::WmFastRecFileDone(plat::WParam wparam, plat::LParam lparam,
                                      const plat::LocalTime& now) {
  const int card = int(wparam / 10), channel = int(wparam % 10);
  const auto c = config_.snapshot();
  int camera = 0;
  for (int n = 1; n <= kCameras && camera == 0; ++n)
    if (c->cameras[size_t(n)].Card == card && c->cameras[size_t(n)].Channel == channel) camera = n;
  if (camera == 0 || channels_.CameraState(camera) != kCameraUsable) return;
  CameraSlot& slot = slots_[size_t(camera)];
  std::lock_guard lk(slot.mu);
  ChannelRecordState& st = states_[size_t(camera)];
  if (lparam == -1) {
    if (st.FastPending) StopRecording(camera, now);
    StartRecording(camera, st.Mode, now);
    return;
  }
  if (!st.FastPending) return;
  plat::rename_file(st.FileName + ".AVI", FinalRecordingName(st.FileName, now, int32_t(lparam)));
  st.FastPending = false;
  st.FileName = st.NextFileName;
}

}  // namespace rec
