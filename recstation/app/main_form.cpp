/*
 * Runs the recorder's main window from start to shutdown. Create opens the window and calls
 * FormCreate, which scans the cards, loads the settings, tries the cameras' channels and starts
 * the timers last. FormShow needs those settings, so it comes after a successful Create; it logs
 * on the automatic operator, if there is one, and starts the recording thread. Channels that may
 * still come up wait in ChannelsToRetry for retry_unopened_channels. RequestExit and Close lead to
 * FormClose, which takes everything down; it sets cards_down_ first, and the retry and overlay
 * calls then do nothing.
 */
#include "recstation/app/main_form.h"

#include "platform/termination.h"

#include <cctype>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "platform/files.h"
#include "platform/msgbox.h"
#include "recstation/app/operators.h"
#include "recstation/devices/card_calls.h"
#include "recstation/devices/comm.h"
#include "recstation/state/config.h"
#include "recstation/state/logs.h"
#include "recstation/state/resource_module.h"
#include "recstation/state/shared_routines.h"

namespace rec {
namespace {

// MaskColor as 15 bits: 5 per component, red in bits 10-14.
uint32_t colour15(uint32_t rgb) {
  // The low byte of the input is red. Each component loses its lowest three bits: 0x0000FF gives
  // 31 << 10 = 0x7C00.
  const uint32_t r = (rgb & 0xFF) >> 3, g = ((rgb >> 8) & 0xFF) >> 3, b = ((rgb >> 16) & 0xFF) >> 3;
  return r << 10 | g << 5 | b;
}


}  // namespace

// The name is that of the object's real class, not of std::exception. The demangler allocates its
// result with malloc, hence the free, which also accepts null. If demangling fails, the raw type
// name is returned.
std::string exception_class_name(const std::exception& e) {
  int status = 0;
  char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string n = status == 0 && d ? d : typeid(e).name();
  std::free(d);
  return n;
}

// Only the first %d and the first %s are filled in; later ones stay as written. "%s: %d of %d"
// with 4 and "A" gives "A: 4 of %d". The inserted text is not scanned again, so a percent sign in
// it does no harm, and a lone one at the end is copied.
std::string FormatText(std::string_view pattern, int n, std::string_view s) {
  std::string out;
  bool d_done = false, s_done = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char k = pattern[i + 1];
      if (k == '%') { out += '%'; ++i; continue; }
      if (k == 'd' && !d_done) { out += std::to_string(n); d_done = true; ++i; continue; }
      if (k == 's' && !s_done) { out += s; s_done = true; ++i; continue; }
    }
    out += pattern[i];
  }
  return out;
}

// The check comes before the first use of the pointers below. The disk, comm and
// make_recording_thread parts are not checked here, because the code that uses them copes with
// their absence.
TMainFrm::TMainFrm(MainFormParts parts, Configuration config)
    : parts_(std::move(parts)), config_(std::move(config)) {
  // Every seam is wired by the program: a part left out is a fault of the
  // assembly, not a recorder without that part.
  if (!parts_.calls || !parts_.link || !parts_.alarms || !parts_.programs || !parts_.screen || !parts_.view)
    throw std::logic_error("TMainFrm: a part of the main window is not wired");
  channels_ = std::make_unique<ChannelControl>(*parts_.calls, config_, states_, *parts_.view);
  // Stands in until FormCreate replaces it with a journal built from the stored index and size
  // limit.
  journal_ = std::make_unique<Journal>();
  StartTime = plat::clock().wall();
}

// Timers and serial port go before the window because both were given its handle.
TMainFrm::~TMainFrm() {
  stop_timers();
  serial_.reset();
  if (hwnd_ != 0) plat::destroy_window(hwnd_);
}

// The window procedure captures this, so the form must stay at its address while the window
// exists. A false return leaves the reason in exit_code_: 1 for no window, 2 for a failed scan, 3
// for a failed InitMem. In the last two cases the window still exists and the destructor removes
// it.
bool TMainFrm::Create() {
  hwnd_ = plat::create_window(kMainWindowClass, "", [this](const plat::Msg& m) -> plat::LResult {
    // What a handler raises goes to the exception logger; the program goes on.
    try {
      return WndProc(m);
    } catch (const std::exception& e) {
      AppException(exception_class_name(e), e.what());
    } catch (...) {
      AppException("Exception", "unknown");
    }
    return 0;
  });
  if (hwnd_ == 0) {
    exit_code_ = 1;
    return false;
  }
  created_ = FormCreate();
  return created_;
}

// Only keeps the code; nothing ends here. Close passes it to the message loop.
void TMainFrm::stop(int code) { exit_code_ = code; }

// Text and caption are resource text numbers. The suffix is added as it is, such as the result
// code of a failed InitMem.
int TMainFrm::message_box(int text, int caption, unsigned flags, const std::string& suffix) {
  return parts_.screen->MessageBox(TextByNumber(text) + suffix, TextByNumber(caption), flags);
}

uint8_t TMainFrm::camera_state(int camera) const { return channels_->CameraState(camera); }

bool TMainFrm::FormCreate() {
  CardCalls& calls = *parts_.calls;
  // Start-up scan: cards, controller, run mark.
  bool no_card = false;
  // Only a missing card gets a message here; another failure of the scan ends the start with the
  // same code 2 but without one.
  if (!StartupScan(*parts_.link, scan_, &no_card)) {
    if (no_card) message_box(79, 66, plat::MB_ICONINFORMATION);
    stop(2);
    return false;
  }
  CardList cards;
  cards.count = scan_.CardCount;
  for (int k = 1; k <= kCaptureCards && k <= scan_.CardCount; ++k) {
    cards.present[size_t(k)] = scan_.cards[size_t(k)].present;
    // 0x1E has bits 1 to 4 set, matching four channels counted from 1. An absent card gets no
    // channels.
    cards.channels[size_t(k)] = scan_.cards[size_t(k)].present ? 0x1E : 0;
  }
  channels_->set_cards(cards);
  // The second text line's caption kind follows the resource module's edition.
  channels_->set_edition_v(resource_module().EditionV());

  // Both 0 and kInitMemNormal count as success. On anything else the controller taken by the scan
  // is released before giving up, since FormClose will not run for a start that failed.
  const int32_t started = calls.InitMem();
  if (started != 0 && started != kInitMemNormal) {
    message_box(78, 207, plat::MB_ICONERROR, std::to_string(started));
    ReleaseCardController(*parts_.link, scan_);
    stop(3);
    return false;
  }
  parts_.alarms->ReadAlarmIoKinds();
  Caption = FormatText(TextByNumber(604), scan_.CardCount, kVersionText);
  plat::set_window_title(hwnd_, Caption);
  parts_.screen->SetCaption(Caption);
  ComputerName = ReadComputerName();

  // Configuration.
  config_.update([](Configuration& c) {
    LoadCameraSettings(c);
    LoadRecorderSettings(c);
    LoadAlarmSchedules(c);
    LoadSystemSettings(c, true);
    LoadCellMasks(c);
  });
  // Taken after the loads above, so the rest of the start works from the loaded settings.
  const auto cfg = config_.snapshot();
  LoadCardPictureSettings(pictures_);
  Kept = LoadStatusRetain(cfg->options.StatusRetain);
  journal_ = std::make_unique<Journal>(LoadJournalIndex(), cfg->options.MaxLogSize);
  Volumes = LoadCardVolume();

  // Tool routines: channel states and rings from scratch, inputs at rest.
  for (int n = 1; n <= kCameras; ++n) {
    ChannelRecordState& st = states_[size_t(n)];
    st.Shown = false;
    st.Recording = false;
    st.ManualOn = false;
    st.Mode = 0;
    st.FastPending = false;
    st.MotionAreaShow = cfg->cameras[size_t(n)].ShowAtAllTime ? 3 : 0;
    st.MotionDetectOn = false;
    st.Zoom = 100;
    st.ZoomLeft = 0;
    st.ZoomTop = 0;
    st.StartFailCount = 0;
    st.PendingOldName.clear();
    rings_.Reset(n);
    st.SensorLevel = cfg->schedules[size_t(n)].AlarmNOpen ? 1 : 0;
  }
  channels_->ApplySmoothing();

  int32_t drive_mask = cfg->options.Drive;
  std::vector<SmallDrive> small;
  DiskUse = CheckRecordDrives(drive_mask, UsableFreeMb, &DriveSpace, &small);
  say_small_drives(small, true);
  // This and the later Space_InitDll both take the mask as it stands after the drive check.
  RecordDriveMask = drive_mask;
  parts_.screen->BuildMainScreen();

  // A camera whose card or channel no card has is none: that is said once,
  // here, as for the cameras below whose channel does not open.
  for (const std::string& line : ImpossibleCardChannelLines(*cfg)) {
    WriteErrorText(line, 0);
    CannotRecord.push_back(line);
  }
  // Every existing channel opened and closed once.
  int counted = 0;
  std::vector<int> unopened;
  // Stays -1 when no channel opens; the test below then rests on the card count and the processor
  // table alone.
  int last_opened_index = -1;
  for (int n = 1; n <= kCameras; ++n) {
    const uint8_t s = camera_state(n);
    if (s != kCameraUsable && s != kCameraNotActive) continue;
    ++counted;
    const CameraSettings& cam = cfg->cameras[size_t(n)];
    const int32_t r = calls.Start_Capture(cam.Card, cam.Channel, kCaptureWidth, kCaptureHeight);
    // Stopped whatever the start returned: this is only a trial, and real capture begins later.
    calls.Stop_Capture(cam.Card, cam.Channel);
    if (r == kNoChannelOpened) unopened.push_back(n);
    else last_opened_index = std::max(last_opened_index, channel_index(cam.Card, cam.Channel));
  }
  // The board library numbers its processors by card and channel, and the
  // capture-card library formed its cards (four channels each) from the
  // processors the board library reports. A channel on a card past those,
  // or past both the board library's processor table and every channel that
  // opened, has no processor: that camera cannot record, which is said once,
  // and its channel is left out for the rest of the run. Any other channel
  // that did not open has a processor that does not run yet (one still
  // coming up or restarting): it is kept out of the recording until it
  // opens, and the main timer tries it again.
  // A stop during the start cut the cards' bring-up short: the channels
  // that did not open are left out as ever, but say nothing of their
  // processors and are not tried again; the program ends.
  const bool stopping = plat::termination_token().stop_requested();
  // Asked for only when some channel failed to open. A negative answer is not used as a count, so
  // the card test below is skipped.
  const int32_t card_count = unopened.empty() ? 0 : calls.Get_Card_Count();
  for (int n : unopened) {
    const CameraSettings& cam = cfg->cameras[size_t(n)];
    const int index = channel_index(cam.Card, cam.Channel);
    // With a card count of 2, a camera on card 3 is beyond at once. Card 2 channel 4 has index 7:
    // if the last opened index is 5, it is beyond only when 7 is also not below
    // kBoardLibraryProcessors.
    const bool beyond = (card_count >= 0 && cam.Card > card_count) ||
                        (index > last_opened_index && index >= kBoardLibraryProcessors);
    const std::string head = "Camera " + std::to_string(n) + " (" + cam.CameraTitle + ") cannot record" +
                             (beyond ? "" : " yet") + ": card " + std::to_string(cam.Card) + " channel " +
                             std::to_string(cam.Channel) + " opens no channel, ";
    const std::string line = head + (beyond ? "the board library holds no processor for it"
                                            : "its processor does not run; it is tried again every " +
                                                  std::to_string(kChannelRetrySeconds) + " s");
    // Dropped before the stopping test, so the channel is left out in either case.
    channels_->drop_channel(cam.Card, cam.Channel);
    if (stopping) continue;
    WriteErrorText(line, kNoChannelOpened);
    CannotRecord.push_back(line);
    if (!beyond) ChannelsToRetry.push_back(n);
  }
  // The channels were tried just now, so the first retry waits a full interval.
  NextChannelRetry = plat::clock().wall() + std::chrono::seconds(kChannelRetrySeconds);
  parts_.screen->CamerasCounted(counted);
  channels_->SetPreviewWindows();
  calls.Set_Form_Hwnd(hwnd_);
  if (cfg->options.FastRecordMode) calls.Fast_Record_Return_Option(hwnd_, WM_FASTREC_FILEDONE);
  calls.Video_Server();

  for (int n = 1; n <= kCameras; ++n) {
    const uint8_t s = camera_state(n);
    if (s != kCameraUsable && s != kCameraNotActive) continue;
    apply_camera_start(n);
  }
  for (int k = 1; k <= scan_.CardCount && k <= kPictureCards; ++k) {
    if (!scan_.cards[size_t(k)].present) continue;
    calls.Enable_Audio_Space(uint16_t(k));
    calls.Listen_Audio(uint16_t(k));
    calls.Set_Audio_Volume(uint16_t(k), Volumes[size_t(k)]);
  }
  channels_->InitCardPictures(pictures_);

  // FormClose tests the same two conditions before Space_UnInitDll, so keep the pair in step.
  if (cfg->options.BackupMode == 0 && parts_.disk) {
    parts_.disk->Space_InitDll(drive_mask, cfg->options.DeleteAlarmFiles ? 1 : 0, 2000,
                               int16_t(cfg->options.CirCularSpace));
    parts_.disk->Space_EraseLongTimeFile();
  }
  if (cfg->options.PTZ) {
    parts_.programs->StartPtzPrograms(Slots);
    if (plat::is_window(Slots.get(0))) plat::request_show(Slots.get(0), plat::kShowHide);
  }
  if (cfg->options.AlarmAlert) parts_.programs->StartAlarmCaller(hwnd_);

  if (parts_.comm) {
    // A port that fails does not stop the start. If the constructor throws, serial_ stays empty;
    // if Open throws, the object remains and FormClose still closes it.
    try {
      serial_ = std::make_unique<SerialPeripheral>(
          *parts_.comm, hwnd_,
          SerialPeripheralOptions{cfg->options.PTZType, cfg->options.COMM, cfg->options.CLoseLockDelayTime});
      serial_->Open();
    } catch (...) {
    }
  }
  WatchdogRunning = parts_.alarms->StartCardWatchdogs();
  plat::sleep_ms(10);
  parts_.alarms->UpdateAlarmOutputs(true);
  if (!WatchdogRunning) parts_.screen->SetStateLamp(6);

  // Called with false here and with true near the end of FormClose. LastRunAbnormal keeps the
  // answer about the run before this one.
  LastRunAbnormal = UpdateCrashFlag(false, *parts_.link, config_.snapshot()->options.DogInCard, *journal_);
  journal_->WriteJournalLine(kUnloginUser, TextByNumber(kJtMainFormCreated));
  parts_.screen->ShowLogoPanel();
  parts_.alarms->SetStartAlarmCounters(cfg->options.ExceptStartAlarm + 1,
                                       cfg->options.ExceptStartAlarmOut + 1);
  LastTickTime = plat::clock().wall();
  // Last, so that the timers find the cameras, the journal and the outputs already set up.
  start_timers();
  return true;
}

// SmallDrivesSaid holds one bit per drive letter, C being 1 << 2 = 4, so a drive is reported once
// per run however often it is found small. Letters must be capitals A to Z to keep the shift in
// range.
void TMainFrm::say_small_drives(const std::vector<SmallDrive>& small, bool at_start) {
  for (const SmallDrive& d : small) {
    const uint32_t bit = 1u << (d.letter - 'A');
    if ((SmallDrivesSaid & bit) != 0) continue;
    SmallDrivesSaid |= bit;
    const std::string line = SmallDriveLine(d);
    WriteErrorText(line, 0);
    if (at_start) CannotRecord.push_back(line);
  }
}

// Zero-based index over all cards, four channels to a card, from a card and channel counted from
// 1: card 2 channel 3 gives 4 + 3 - 1 = 6.
int TMainFrm::channel_index(uint16_t card, uint16_t channel) { return (int(card) - 1) * 4 + int(channel) - 1; }

// Cheap to call on each tick: it returns at once while nothing waits, the cards are going down or
// the interval has not passed.
void TMainFrm::retry_unopened_channels() {
  if (ChannelsToRetry.empty() || cards_down_) return;
  const plat::WallTime now = plat::clock().wall();
  if (now < NextChannelRetry) return;
  // Set before the trials, so the interval counts from the start of this round, not from its end.
  NextChannelRetry = now + std::chrono::seconds(kChannelRetrySeconds);
  CardCalls& calls = *parts_.calls;
  const auto cfg = config_.snapshot();
  std::vector<int> still;
  for (int n : ChannelsToRetry) {
    const CameraSettings& cam = cfg->cameras[size_t(n)];
    const int32_t r = calls.Start_Capture(cam.Card, cam.Channel, kCaptureWidth, kCaptureHeight);
    calls.Stop_Capture(cam.Card, cam.Channel);
    // Here only 0 counts as opened; any other result keeps the camera waiting for the next round.
    if (r != 0) {
      still.push_back(n);
      continue;
    }
    // The channel opens now: the camera takes its place as at start.
    channels_->restore_channel(cam.Card, cam.Channel);
    const uint8_t s = camera_state(n);
    // A camera that is neither usable nor inactive after the restore leaves the retry list without
    // a message.
    if (s != kCameraUsable && s != kCameraNotActive) continue;
    WriteErrorText("Camera " + std::to_string(n) + " (" + cam.CameraTitle + ") can record now: card " +
                       std::to_string(cam.Card) + " channel " + std::to_string(cam.Channel) + " opened",
                   0);
    // SetPreviewWindows ran during the start, while this channel was dropped, so its pane window
    // is given to the card here.
    calls.Set_Video_Disp_Option(cam.Card, cam.Channel, parts_.view->pane_window(n));
    apply_camera_start(n);
  }
  ChannelsToRetry = std::move(still);
}

// Gives the card one camera's stored settings. FormCreate and the channel retry share it, so a
// late camera is set up like the others. The channel must be one that opens.
void TMainFrm::apply_camera_start(int n) {
  CardCalls& calls = *parts_.calls;
  const auto cfg = config_.snapshot();
  const CameraSettings& cam = cfg->cameras[size_t(n)];
  if (cam.EddyAngle == 90) calls.Set_RotateAngle(cam.Card, cam.Channel, 90);
  MotionAreaMask area{};
  std::copy(cam.MotionArea.begin(), cam.MotionArea.end(), area.begin());
  calls.Set_VideoCheck_Option(cam.Card, cam.Channel, cam.Sensitivity,
                              uint16_t(cam.DetectionInterval * 10), area, hwnd_, WM_MOTION_NOTICE);
  // The flag is set before UpdateChannelCapture, which may have to start the capture for motion
  // detection. Checking begins only if the capture then runs.
  if (cam.MotionDetectionEnable) {
    states_[size_t(n)].MotionDetectOn = true;
    channels_->UpdateChannelCapture(cam.Card, cam.Channel);
    if (channels_->IsCaptureRunning(n)) calls.Check_Video(cam.Card, cam.Channel);
  }
  VideoCoverMask mask{};
  std::copy(cam.VideoMask.begin(), cam.VideoMask.end(), mask.begin());
  calls.Set_VideoMask_Option(cam.Card, cam.Channel, mask, colour15(cam.MaskColor), cam.EnableMask,
                             cam.MaskInRecord);
  calls.Set_Video_Server_Option(uint16_t(n), cam.Card, cam.Channel, cam.CameraTitle);
  // Each camera's own channel (as the smoothing of the tool routines does),
  // so that one camera's setting does not overwrite another's.
  calls.Set_Video_Parameter(cam.Card, cam.Channel, 92, cfg->schedules[size_t(n)].DropNoise ? 1 : 0,
                            0, 0, 0, "");
  channels_->ShowTimeStamp(n);
}

void TMainFrm::start_timers() {
  plat::set_timer(hwnd_, kMainTimerId, kMainTimerInterval);
  plat::set_timer(hwnd_, kAlarmTimerId, kAlarmTimerInterval);
  AlarmTimeTag = 0;
  timers_on_ = true;
  main_timer_on_ = true;
}

// Does nothing without a window, as in the destructor after a failed Create.
void TMainFrm::stop_timers() {
  if (hwnd_ == 0) return;
  plat::kill_timer(hwnd_, kMainTimerId);
  plat::kill_timer(hwnd_, kAlarmTimerId);
  timers_on_ = false;
  main_timer_on_ = false;
}

// Automatic logon needs three things: the option, a user among the candidates and a readable
// record. If one is missing, the window opens with no rights and nobody logged in.
void TMainFrm::FormShow() {
  const auto cfg = config_.snapshot();
  bool listed = false;
  if (cfg->options.AutoStartLogon)
    for (const auto& n : AutoLoginCandidates()) listed = listed || n == cfg->options.AutoLoginUser;
  // An operator whose record was refused (damaged) is not logged in.
  std::string auto_user = cfg->options.AutoLoginUser;
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes of
  // non-ASCII names can be.
  for (char& ch : auto_user) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // SUPER and OPERATOR, in any letter case, pass without a record being read.
  const bool record_ok = auto_user == "SUPER" || auto_user == "OPERATOR" ||
                         ReadOperatorRecord(cfg->options.AutoLoginUser).has_value();
  if (cfg->options.AutoStartLogon && listed && record_ok) {
    CurrentOperator = cfg->options.AutoLoginUser;
    LoggedIn = true;
    journal_->WriteJournalLine(CurrentOperator, TextByNumber(kJtMainFormShown));
    CurrentRights = OperatorRights(CurrentOperator, cfg->options.AllowOperatorExit);
    parts_.screen->ApplyRights(CurrentRights, true);
  } else {
    CurrentRights = 0;
    parts_.screen->ApplyRights(0, false);
  }
  // Both the factory and its result may be empty; the program then runs without a recording
  // thread, and FormClose allows for that.
  if (parts_.make_recording_thread) {
    recording_ = parts_.make_recording_thread(*this);
    if (recording_) recording_->Start();
  }
}

// The rights are worked out before ApplyRights shows them, and an earlier failed login is
// forgotten.
void TMainFrm::LogIn(const std::string& user) {
  CurrentOperator = user;
  LoggedIn = true;
  LoginFailed = false;
  CurrentRights = OperatorRights(user, config_.snapshot()->options.AllowOperatorExit);
  journal_->WriteJournalLine(user, TextByNumber(kJtLogin));
  parts_.screen->ApplyRights(CurrentRights, true);
}

void TMainFrm::LogOut() {
  // The logged-out state is applied first, in the operator's name: what it
  // ends (monitoring, manual recordings) is journalled before the logout
  // line, under the operator who was logged in; the name goes last.
  const bool was_logged_in = LoggedIn;
  LoggedIn = false;
  CurrentRights = 0;
  parts_.screen->ApplyRights(0, false);
  // Logging out with nobody logged in still applies the logged-out state but writes no line.
  if (was_logged_in) journal_->WriteJournalLine(CurrentOperator, TextByNumber(kJtLogout));
  CurrentOperator.clear();
}

// The flag is set only while the message box is open.
bool TMainFrm::WatchdogTest(int x, int y) {
  if (x >= 20 || y >= 20) return false;
  WatchdogTestActive = true;
  parts_.screen->MessageBox("Watchdog will reboot.", "Test", plat::MB_ICONWARNING);
  WatchdogTestActive = false;
  return true;
}

// Reboot and ending the program are offered only with RightDesktop. Without it the choice is
// between powering off and staying.
std::vector<ExitButton> ExitDialogButtons(uint32_t rights) {
  if (rights & RightDesktop) {
    return {{106, 92, kExitPowerOff, true, true},
            {107, 202, kExitReboot, false, true},
            {108, 312, kExitProgram, false, true},
            {40, 422, kExitNone, false, false}};
  }
  return {{39, 152, kExitPowerOff, true, true}, {40, 374, kExitNone, false, false}};
}

// The tag is stored even when the dialog is left without an exit, so ExitKind then holds
// kExitNone.
void ExitDialogChoice(TMainFrm& form, const ExitButton& chosen) {
  form.ExitKind = chosen.tag;
  if (chosen.ok) form.RequestExit(chosen.tag);
}

// CloseAllowed and ExitKind must be set before Close, because FormCloseQuery can refuse and
// FormClose reads the kind.
void TMainFrm::RequestExit(uint8_t exit_kind) {
  CloseAllowed = true;
  ExitKind = exit_kind;
  Close();
}

// A second call after a finished close does nothing, so the quit message is posted once.
void TMainFrm::Close() {
  if (closed_ || !FormCloseQuery()) return;
  FormClose();
  plat::post_quit_message(exit_code_);
}

// Takes the recorder down in dependency order: timers, helper programs, recording thread,
// captures, audio, board library, controller. The machine is switched off or restarted only at the
// very end. closed_ is set first, so a repeated call returns at once.
void TMainFrm::FormClose() {
  if (closed_) return;
  closed_ = true;
  CardCalls& calls = *parts_.calls;
  const auto cfg = config_.snapshot();
  // From here on, notices from the cards and the server are not acted on.
  cards_down_ = true;
  plat::kill_timer(hwnd_, kMainTimerId);
  main_timer_on_ = false;
  AlarmTimeTag = 1;
  plat::kill_timer(hwnd_, kAlarmTimerId);
  timers_on_ = false;
  const auto wait_start = plat::clock().monotonic();
  // Lets a main timer tick that is still running finish, but for five seconds at most, so a stuck
  // tick cannot hold up the close. The monotonic clock keeps a change of the system time out of
  // the count.
  while (!MainTimerIdle && plat::clock().monotonic() - wait_start <= std::chrono::seconds(5))
    plat::sleep_ms(1);
  if (WatchdogRunning) parts_.alarms->StopCardWatchdogs();
  // 0 means no card is listened to. The upper limit is tested before the value is used as an
  // index.
  if (ListenCard != 0 && ListenCard <= kMaxCards && scan_.cards[size_t(ListenCard)].present)
    parts_.alarms->SetListenOutput(ListenCard, false);
  // An error from the port must not keep the cards below from being released.
  try {
    if (serial_) serial_->Close();
  } catch (...) {
  }
  // Slot 5 gets its own message instead of WM_CLOSE. The messages are posted, not sent, so the
  // close does not wait for the other programs to answer.
  if (cfg->options.AlarmAlert && plat::is_window(Slots.get(5)))
    plat::post_message(Slots.get(5), WM_ALARM_CALLER, 0, 0);
  for (int slot : {6, 2, 0, 1})
    if (plat::is_window(Slots.get(slot))) plat::post_message(Slots.get(slot), plat::WM_CLOSE, 0, 0);
  if (plat::Hwnd photo = plat::find_window("KZC_SNAPSHELF", ""); photo != 0)
    plat::post_message(photo, plat::WM_CLOSE, 0, 0);
  if (plat::is_window(Slots.get(7))) plat::post_message(Slots.get(7), WM_MAP_NOTIFY, 3, 0);
  // The thread has ended before StopRecording is called below, so the two cannot work on the same
  // recording. The object itself must live until that loop is done.
  if (recording_) {
    recording_->Terminate();
    recording_->WaitFor();
  }
  for (int n = 1; n <= kCameras; ++n) {
    const uint8_t s = camera_state(n);
    if (s != kCameraUsable && s != kCameraNotActive) continue;
    const CameraSettings& cam = cfg->cameras[size_t(n)];
    // The recording ends before the picture is hidden and the capture stopped, so it is closed
    // while its channel still runs.
    if (states_[size_t(n)].Recording && recording_) recording_->StopRecording(n);
    if (states_[size_t(n)].Shown) channels_->HideCamera(n);
    if (channels_->IsCaptureRunning(n)) calls.Stop_Capture(cam.Card, cam.Channel);
  }
  recording_.reset();
  for (int k = 1; k <= scan_.CardCount && k <= kPictureCards; ++k) {
    if (!scan_.cards[size_t(k)].present) continue;
    calls.UnListen_Audio(uint16_t(k));
    calls.Disable_Audio_Space(uint16_t(k));
  }
  plat::sleep_ms(10);
  // Comes after the captures and the audio have been stopped, since those calls need the library.
  calls.UnInitMem();
  plat::sleep_ms(100);
  if (cfg->options.BackupMode == 0 && parts_.disk) {
    try {
      parts_.disk->Space_UnInitDll();
    } catch (...) {
    }
  }
  ReleaseCardController(*parts_.link, scan_);
  // A close that breaks off earlier never gets here, and the mark stays as the start left it.
  UpdateCrashFlag(true, *parts_.link, config_.snapshot()->options.DogInCard, *journal_);
  switch (ExitKind) {
    case kExitPowerOff:
      // Journalled before the machine goes down. Windows refuses a shutdown or reboot to a process
      // without the shutdown privilege, so that is enabled first.
      journal_->WriteJournalLine(CurrentOperator, TextByNumber(kJtClosePowerOff));
      EnableShutdownPrivilege();
      PowerOffMachine();
      break;
    case kExitReboot:
      journal_->WriteJournalLine(CurrentOperator, TextByNumber(kJtCloseReboot));
      EnableShutdownPrivilege();
      RebootMachine();
      break;
    default:
      journal_->WriteJournalLine(CurrentOperator, TextByNumber(kJtCloseExit));
      break;
  }
}

void TMainFrm::AppException(const std::string& class_name, const std::string& message) {
  LogUnhandledException(class_name + ":" + message);
}

// False when the slot holds no living window or the post fails. True means only that the message
// was queued, not that the program acted on it.
bool TMainFrm::post_to_slot(int slot, uint32_t msg, plat::WParam w, plat::LParam l) {
  const plat::Hwnd h = Slots.get(slot);
  if (!plat::is_window(h)) return false;
  return plat::post_message(h, msg, w, l);
}

// Goes to card 1 channel 1, with 90 to free and 91 to restore. Once FormClose has begun, neither
// is sent, because the board library is being shut down.
void TMainFrm::free_overlay() {
  if (!cards_down_) parts_.calls->Set_Video_Parameter(1, 1, 90, 0, 0, 0, 0, "");
}
void TMainFrm::restore_overlay() {
  if (!cards_down_) parts_.calls->Set_Video_Parameter(1, 1, 91, 0, 0, 0, 0, "");
}

}  // namespace rec
