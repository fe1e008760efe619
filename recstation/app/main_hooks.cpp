/*
 * Adapters through which the program launcher and the recording decision reach the main window.
 * Hooks that need the window follow the form pointer and, while it is unset, do nothing or answer
 * with an empty name, no camera or false. MainProgramActions stands on both sides: it takes
 * requests for outside programs, makes the ProgramLauncher on first need and hands itself over as
 * the hooks that lead back to the window. The motion hooks instead gather a RecorderServices from
 * the form on each call and run the motion routines on it.
 */
#include "recstation/app/main_hooks.h"

#include "recstation/app/dialog_services.h"
#include "recstation/app/main_form.h"
#include "recstation/app/motion_mask.h"
#include "recstation/app/remote_dump.h"
#include "recstation/state/journal.h"
#include "recstation/state/resource_module.h"

namespace rec {

std::string CurrentOperatorName(const TMainFrm& form) {
  return form.logged_in() ? form.CurrentOperator : std::string();
}

// ---- Launcher hooks ----

std::string MainLauncherHooks::operator_name() { return form ? CurrentOperatorName(*form) : std::string(); }

uint8_t MainLauncherHooks::camera_state(int camera) {
  return form ? form->channels().CameraState(camera) : uint8_t(kCameraNone);
}

void MainLauncherHooks::write_journal(int text_number) {
  if (form) form->journal().WriteJournalLine(CurrentOperatorName(*form), TextByNumber(text_number));
}

void MainLauncherHooks::alarm_call_button_enabled(bool on) {
  if (form) form->screen().SetAlarmCallButton(on);
}

void MainLauncherHooks::park_listen_card() {
  if (form) form->ParkedListenCard = form->ListenCard;
}

// ParkedListenCard keeps its value afterwards, so a repeated call is harmless: with 3 parked,
// ListenCard becomes 3 both times.
void MainLauncherHooks::restore_listen_card() {
  if (form) form->ListenCard = form->ParkedListenCard;
}

void MainLauncherHooks::free_overlay() {
  if (form) form->free_overlay();
}

void MainLauncherHooks::restore_overlay() {
  if (form) form->restore_overlay();
}

void MainLauncherHooks::make_topmost(plat::Hwnd h) {
  if (h != 0) plat::request_show(h, plat::kShowBringToFront);
}

void MainLauncherHooks::apply_time_stamp(int camera, bool on) {
  if (!form) return;
  if (on)
    form->channels().ShowTimeStamp(camera);
  else
    form->channels().HideTimeStamp(camera);
}

// ---- Programs ----

MainProgramActions::MainProgramActions() = default;
MainProgramActions::~MainProgramActions() = default;

// The launcher is built with the window handle, so it is made on the first call that finds one.
// Earlier calls get nullptr and leave nothing behind, which is why callers test the result each
// time.
ProgramLauncher* MainProgramActions::launcher() {
  if (!form || form->Handle() == 0) return nullptr;
  if (!launcher_) launcher_ = std::make_unique<ProgramLauncher>(form->Slots, form->config(), *this, form->Handle());
  return launcher_.get();
}

void MainProgramActions::StartPtzPrograms(ProgramWindowSlots&) {
  if (auto* l = launcher()) l->StartPtzPrograms();
}

bool MainProgramActions::StartOutside(Outside which) {
  ProgramLauncher* l = launcher();
  if (!l) return false;
  switch (which) {
    case Outside::Playback: return l->StartPlayback().has_value();
    // A control panel that can be brought forward is enough; another is started just when that
    // fails.
    case Outside::ControlPanel: return l->BringControlPanelFront() || l->StartControlPanel().has_value();
    case Outside::PhotoManager: return l->StartPhotoManager().has_value();
  }
  return false;
}

void MainProgramActions::MapButton(bool down) {
  if (auto* l = launcher()) l->MapButton(down);
}

void MainProgramActions::StartAlarmCaller(plat::Hwnd) {
  if (auto* l = launcher()) l->StartSirenline();
}

void MainProgramActions::ReloadToolSettings(int tool_kind) {
  if (auto* l = launcher()) l->ReReadToolSettings(tool_kind);
}

// Needs the form but not the launcher, so it does not depend on a window handle. False keeps
// OnRemoteFetch from sending its reply.
bool MainProgramActions::WriteSettingsDump() {
  return form && WriteRemoteDump(1, 0, 0, form->config().snapshot()->options, form->journal().index());
}

bool MainProgramActions::WriteJournalExtract(int32_t date, int further_days) {
  return form && WriteRemoteDump(2, date, further_days, form->config().snapshot()->options, form->journal().index());
}

// False, also the answer while there is no launcher, makes the main window handle the notice
// itself.
bool MainProgramActions::HandleCfgNotify(const plat::Msg& m) {
  auto* l = launcher();
  return l && l->HandleCfgNotify(m);
}

bool MainProgramActions::HandleAlarmCaller(const plat::Msg& m) {
  auto* l = launcher();
  return l && l->HandleAlarmCaller(m);
}

// ---- Recording decision ----

RecorderServices FormServices(TMainFrm& f) {
  // The record holds plain pointers to what the form owns or refers to, so it must not outlive the
  // form.
  RecorderServices s;
  s.calls = &f.calls();
  s.config = &f.config();
  s.states = &f.states();
  s.channels = &f.channels();
  s.main_window = f.Handle();
  return s;
}

bool MainDecisionHooks::motion_dialog_open(int camera) { return MotionDialogSlots().open(camera); }

void MainDecisionHooks::start_motion_detection(int camera) {
  if (form) MotionRoutines(FormServices(*form)).MotionCheckOn(camera);
}

void MainDecisionHooks::stop_motion_detection(int camera) {
  if (form) MotionRoutines(FormServices(*form)).MotionCheckOff(camera);
}

}  // namespace rec
