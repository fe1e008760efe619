#include "recstation/app/program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>
#include <utility>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/net.h"
#include "platform/launch.h"
#include "platform/program_start.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/termination.h"
#include "recstation/app/main_form.h"
#include "recstation/app/headless_view.h"
#include "recstation/app/main_hooks.h"
#include "recstation/app/motion_mask.h"
#include "recstation/app/operators.h"
#include "recstation/app/program_slots.h"
#include "recstation/app/recording_thread.h"
#include "recstation/app/remote_dump.h"
#include "recstation/devices/alarm_actions.h"
#include "recstation/devices/card_calls.h"
#include "recstation/devices/comm.h"
#include "recstation/devices/controller_link.h"
#include "recstation/state/config.h"
#include "recstation/state/desktop.h"
#include "recstation/state/journal.h"
#include "recstation/state/registry_options.h"
#include "recstation/state/resource_module.h"

namespace rec {
namespace {

// The headless output: where the recorder records and what it finished. A
// reader that went away (`recstation --headless | head`) or a full disk
// makes a line fail: it is dropped, said once in the error log, and the
// recorder goes on; later lines are dropped without a try.
std::atomic<bool> g_output_lost{false};

void headless_output(const std::string& text) {
  if (g_output_lost.load()) return;
  if (plat::write_output(stdout, text)) return;
  const int e = errno;
  if (g_output_lost.exchange(true)) return;
  const std::string line = std::string("The standard output cannot be written (") + std::strerror(e) +
                           "); its lines are dropped and recording goes on.";
  std::fprintf(stderr, "recstation: %s\n", line.c_str());
  WriteErrorText(line, e);
}

// The main screen headless: nothing is drawn and no dialog opens; message
// boxes are the platform's (logged and answered with their default button).
// What reaches the cards still does: the alarm's video mask.
class HeadlessScreen final : public MainScreen {
 public:
  TMainFrm* form = nullptr;
  void BuildMainScreen() override {}
  void SetCaption(const std::string&) override {}
  void SetClock(const std::string&) override {}
  void ShowDiskUse(int) override {}
  void SetStateLamp(int) override {}
  void ShowLogoPanel() override {}
  void CamerasCounted(int) override {}
  void SetAlarmCallButton(bool) override {}
  // There is nothing to bring to the front; the wake is reported.
  void Wake() override { headless_output("recstation: woken by a second start\n"); }
  void ApplyRights(uint32_t, bool) override {}
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    return plat::message_box(text, caption, flags);
  }
  // Sequencing steps the panes, which headless there are none of.
  void SequenceStep() override {}
  void RefreshOperatorList() override {}
  bool MotionOrMaskDialogOpen() override { return false; }
  bool PictureDialogOpen() override { return false; }
  void ShowRecordMode(int, uint8_t) override {}
  void SetAlarmVideoMask(int camera, bool on) override {
    if (!form) return;
    MotionRoutines r(FormServices(*form));
    if (on)
      r.ApplyVideoMask(camera);
    else
      r.CancelVideoMask(camera);
  }
};


// The alarm inputs and outputs, watchdogs and sounds of the cards, on the
// main window's records; and the recording decision's alarm notices and
// motion hooks.
class CardAlarmActions final : public AlarmActions, public AlarmHooks, public MainDecisionHooks {
 public:
  CardAlarmActions(CardCalls& calls, PciControllerLink& link) : devices_(calls, link), link_(link) {}
  void attach(TMainFrm& f) {
    form_ = &f;
    form = &f;
    alarms_ = std::make_unique<CardAlarms>(devices_, f.scan_state(), f.states(), f.rings(), f.config(),
                                           f.Slots, *this, &resource_module());
  }
  void ReadAlarmIoKinds() override { alarms_->ReadAlarmIoKinds(); }
  bool StartCardWatchdogs() override { return alarms_->StartCardWatchdogs(); }
  void StopCardWatchdogs() override { alarms_->StopCardWatchdogs(); }
  void FeedCardWatchdogs() override { alarms_->FeedCardWatchdogs(); }
  void UpdateAlarmOutputs(bool clear) override { alarms_->UpdateAlarmOutputs(clear); }
  void AlarmInputPass() override { alarms_->AlarmInputPass(); }
  void AlarmSoundPass(uint64_t usable_free_mb, bool login_failed) override {
    alarms_->UpdateAlarmSound(usable_free_mb, login_failed);
  }
  void SetListenOutput(int card, bool on) override { link_.SetListenOutput(card, on, 1); }
  // Kept for the run; no alarm action reads them.
  void SetStartAlarmCounters(int sensor, int output) override { start_counters_ = {sensor, output}; }

  uint8_t camera_state(int camera) override { return form_->channels().CameraState(camera); }
  // An alarm's begin and end come on the recording thread; the mask and the
  // pane change on the main thread.
  void set_video_mask(int camera, bool on) override {
    plat::post_message(form_->Handle(), kWmAlarmVideoMask, plat::WParam(camera), on ? 1 : 0);
  }
  bool capture_starved() override { return form_->channels().WatchdogStarved(); }
  void show_watchdog_image(int n) override { form_->StateLampTag = n; }
  bool feed_suspended() override { return form_->WatchdogTestActive; }

  void alarm_begin(int camera, AlarmKind kind) override { alarms_->AlarmBegin(camera, kind); }
  void alarm_end(int camera, AlarmKind kind) override { alarms_->AlarmEnd(camera, kind); }

 private:
  CardAlarmDevices devices_;
  PciControllerLink& link_;
  TMainFrm* form_ = nullptr;
  std::unique_ptr<CardAlarms> alarms_;
  std::pair<int, int> start_counters_{};
};

// One message of the loop; an exception it throws goes to the exception
// logger, as the application's handler does.
void dispatch_guarded(TMainFrm& form, const plat::Msg& m) {
  try {
    plat::dispatch_message(m);
  } catch (const std::exception& e) {
    form.AppException(exception_class_name(e), e.what());
  } catch (...) {
    form.AppException("Exception", "unknown");
  }
}

int platform_loop(TMainFrm& form) {
  plat::Msg m;
  while (plat::get_message(m)) dispatch_guarded(form, m);
  return form.exit_code();
}

// The messages waiting on the main thread's queue, served from inside a bus
// wait: at most a loop pass's worth, and none past the end of the loop (the
// quit is put back for the loop itself to take).
class WaitingMessages {
 public:
  WaitingMessages(TMainFrm& form, std::function<void()> serve_events)
      : form_(form), serve_events_(std::move(serve_events)) {}
  void operator()() {
    if (quit_) return;
    if (serve_events_) serve_events_();
    plat::Msg m;
    for (int n = 0; n < 64 && plat::peek_message(m, 0); ++n) {
      if (m.message == plat::WM_QUIT) {
        quit_ = true;
        plat::post_quit_message(int(int64_t(m.wparam)));
        return;
      }
      dispatch_guarded(form_, m);
    }
  }

 private:
  TMainFrm& form_;
  std::function<void()> serve_events_;
  bool quit_ = false;
};

}  // namespace

namespace {

// "3, 5-9, 12"
std::string line_ranges(const std::vector<int>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(lines[i]);
    if (j > i) out += "-" + std::to_string(lines[j]);
    i = j + 1;
  }
  return out;
}

void report_settings_damage(const std::string& line) {
  std::fprintf(stderr, "recstation: %s\n", line.c_str());
  WriteErrorText(line, 0);
}

}  // namespace

void ReportUnreadableSettings() {
  // A settings file that exists but cannot be read leaves its settings at
  // their defaults, and lines of binary garbage in one are passed over
  // (the others are read): both are said, not passed over in silence.
  for (const char* file : {kCameraIni, kRecorderIni, kSystemIni}) {
    const bool present = plat::file_exists(file) || plat::directory_exists(file);
    // A file larger than any real settings file is damaged: it is not read.
    if (const auto size = plat::file_exists(file) ? plat::file_size(file) : std::nullopt;
        size && *size > plat::kMaxSettingsFileBytes) {
      report_settings_damage(std::string(file) + " is " + std::to_string(*size) +
                             " bytes, more than a settings file holds (" +
                             std::to_string(plat::kMaxSettingsFileBytes) +
                             "); it is not read, its settings are at their defaults");
      continue;
    }
    if (present && (!plat::file_exists(file) || !plat::read_file(file, plat::kMaxSettingsFileBytes))) {
      report_settings_damage(std::string(file) +
                             " cannot be read (not a readable regular file); its settings are at their defaults");
      continue;
    }
    const std::vector<int> garbage = plat::get_private_profile_garbage_lines(file);
    if (!garbage.empty())
      report_settings_damage(std::string(file) + ": " + (garbage.size() == 1 ? "line " : "lines ") +
                             line_ranges(garbage) + (garbage.size() == 1 ? " holds" : " hold") +
                             " binary garbage, passed over; the other lines are read");
  }
  // An empty or damaged HKEY_USERS file loses the recorder's options, the
  // recording drives among them: the drive it falls back to is said.
  if (plat::reg_root_file_exists(plat::RegRoot::Users)) {
    const auto k = plat::RegKey::open(plat::RegRoot::Users, kOptionsKey, false);
    if (!k || !k->read_dword("Drive"))
      report_settings_damage(std::string("HKEY_USERS\\") + kOptionsKey +
                             " holds no Drive value (its registry file is empty or damaged): the recorder "
                             "records on every fixed drive with room, C: included");
  }
  // Every operator record is read once: a damaged one is reported now.
  for (const auto& name : ListOperators().value_or(std::vector<std::string>{})) ReadOperatorRecord(name);
}

int VideoServerPort() { return plat::get_private_profile_int("VidHost", "Port", 1999, kSystemIni); }

std::string StartBanner(const TMainFrm& form) {
  std::string where;
  const uint32_t mask = static_cast<uint32_t>(form.RecordDriveMask);
  for (int bit = 2; bit <= 25; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    const std::string win = std::string(1, char('A' + bit)) + ":\\Vql-Video\\Image";
    const auto host = plat::host_path(win);
    if (!where.empty()) where += ", ";
    where += win + " (" + (host ? host->string() : std::string("?")) + ")";
  }
  if (where.empty()) where = "no usable recording drive";
  std::string s = "recstation: " + form.Caption + "\n";
  s += "recstation: recording into " + where + "\n";
  // The port the server really listens on: the setting may say 0 (any free
  // port) or be moved by the host's port table, and a taken port leaves the
  // server without one.
  const std::vector<uint16_t> listening = plat::net::listening_ports();
  if (!listening.empty())
    s += "recstation: video server on TCP port " + std::to_string(listening.front()) + "\n";
  else
    s += "recstation: the video server could not listen on TCP port " + std::to_string(VideoServerPort()) +
         " (C:\\Vql-Video\\VidHost.log says why)\n";
  for (const std::string& line : form.CannotRecord) s += "recstation: " + line + "\n";
  s += std::string("recstation: ") +
       (form.logged_in() ? "operator " + form.CurrentOperator + " logged in" : "no operator logged in") + "\n";
  return s;
}

int RunRecstation(const ProgramOptions& options) {
  // All the descriptors the system grants: local peers of the message bus
  // take a bounded share of them, files and logs the rest.
  plat::raise_descriptor_limit();
  // The main window, for the watcher of SIGTERM and SIGINT.
  // A request during the start-up is kept until the window exists. The
  // request is a stop: a main queue full of other posts cannot refuse it.
  static std::atomic<plat::Hwnd> main_window{0};
  static std::atomic<bool> pending{false};
  main_window = 0;
  pending = false;
  // The watcher marks the request before it looks for the window, and the
  // start-up sets the window before it looks at the mark: one of the two
  // sees the other, so a request as the window comes is not lost (two
  // requests waiting merge into one).
  plat::watch_termination_requests([](int) {
    pending = true;
    if (const plat::Hwnd h = main_window.load(); h != 0) plat::post_stop_message(h, kWmExitRequest);
  });
  struct Unwatch {
    ~Unwatch() { plat::stop_watching_termination_requests(); }
  } unwatch;

  // A second recorder ends silently; a window without the lock is woken. A
  // lock that cannot be taken at all says nothing of another recorder: the
  // start ends with the reason rather than pass for a second copy.
  switch (plat::acquire_instance_lock(kInstanceMutex)) {
    case plat::InstanceLock::kTaken:
      break;
    case plat::InstanceLock::kHeld:
      return 0;
    case plat::InstanceLock::kUnavailable:
      std::fprintf(stderr,
                   "recstation: the single-instance lock cannot be taken, so whether another recorder runs "
                   "cannot be told; not started\n");
      return 1;
  }
  if (const plat::Hwnd running = plat::find_window(kMainWindowClass, ""); running != 0) {
    plat::post_message(running, WM_WAKE_INSTANCE, 0, 0);
    return 0;
  }
  // A damaged registry line is written to the error log as well as standard
  // error; the rest of the registry is read.
  plat::set_registry_damage_reporter([](const std::string& text) { WriteErrorText(text, 0); });
  // A refused operator record likewise goes to standard error and the error log.
  SetOperatorLog([](const std::string& line) {
    std::fprintf(stderr, "recstation: %s\n", line.c_str());
    WriteErrorText(line, 0);
  });
  if (!resource_module().LoadResourceModule()) {
    std::fprintf(stderr, "recstation: the resource module %s is missing or damaged\n",
                 plat::path_join(plat::program_dir(), kResourceFileName).c_str());
    return 1;
  }
  DisplayModeKeeper display;
  if (!display.SetDisplayMode()) {
    plat::message_box(TextByNumber(208), TextByNumber(207), plat::MB_ICONERROR);
    resource_module().FreeResourceModule();
    return 4;
  }
  const std::string journal_dir = JournalDir();
  if (!plat::directory_exists(journal_dir)) plat::create_directory(journal_dir);
  ReportUnreadableSettings();
  Configuration config;
  LoadRegistryOptions(config.options, config.cameras);
  DesktopLock desktop;
  desktop.LockDesktop(config.options.DisableWindow);
  const bool disable_window = config.options.DisableWindow;
  // The exit procedure: whatever ends the program from here on.
  struct ExitProc {
    DisplayModeKeeper& display;
    DesktopLock& desktop;
    bool disable_window;
    ~ExitProc() {
      resource_module().FreeResourceModule();
      display.RestoreDisplayMode();
      desktop.UnlockDesktop(disable_window);
    }
  } exit_proc{display, desktop, disable_window};

  std::string error;
  auto calls = CardCalls::load(&error);
  if (!calls) {
    std::fprintf(stderr, "recstation: %s\n", error.c_str());
    return 1;
  }
  BusWait bus_wait(BusWait::timing_of_bus());
  PciControllerLink link(bus_wait);
  auto disk = LoadDiskSpaceLibrary();
  TComm comm;
  MainFormParts parts;
  parts.calls = calls.get();
  parts.link = &link;
  parts.disk = disk.get();
  parts.comm = &comm;
  HeadlessScreen headless_screen;
  MainProgramActions programs;
  parts.programs = &programs;
  CardAlarmActions alarms(*calls, link);
  parts.alarms = &alarms;
  // Headless, every recording opened and finished is a line of the output.
  std::function<void(const std::string&)> report;
  if (options.headless)
    report = [](const std::string& line) { headless_output("recstation: " + line + "\n"); };
  parts.make_recording_thread = [&alarms, report](TMainFrm& f) { return MakeRecordingThread(f, alarms, report); };
  parts.screen = options.make_screen ? options.make_screen() : &headless_screen;
  HeadlessView headless_view;
  parts.view = options.view ? options.view : &headless_view;
  auto form = std::make_unique<TMainFrm>(parts, std::move(config));
  if (options.form_made) options.form_made(*form);
  programs.form = form.get();
  headless_screen.form = form.get();
  alarms.attach(*form);
  if (!form->Create()) {
    const int code = form->exit_code();
    form.reset();
    return code;
  }
  if (options.forms_made) options.forms_made(*form);
  main_window = form->Handle();
  if (pending) plat::post_stop_message(form->Handle(), kWmExitRequest);
  form->FormShow();
  if (options.headless) headless_output(StartBanner(*form));
  // From now on the bus waits keep the window answering.
  bus_wait.set_message_server(WaitingMessages(*form, options.serve_events));
  const int code = options.run_loop ? options.run_loop(*form) : platform_loop(*form);
  // A loop that ended without the window's close (WM_QUIT from elsewhere)
  // still takes the cards down in order.
  bus_wait.set_message_server({});
  if (!form->closed()) form->FormClose();
  main_window = 0;
  form.reset();
  return code;
}

}  // namespace rec
