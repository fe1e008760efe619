/*
 * Runs the recording loop on its own thread: handle waiting messages, sleep, then run one pass
 * over the cameras. In a pass the mode derived for a camera goes straight to the recording
 * control, which opens, closes or changes its file. Stopping sets an atomic flag that the loop
 * reads between steps, so a pass under way finishes before the join returns.
 */
#include "recstation/recording/main_thread.h"

#include <cstdio>

#include "platform/ini.h"
#include "platform/messages.h"
#include "recstation/devices/channel_control.h"
#include "recstation/recording/record_control.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config_store.h"

namespace rec {

std::string FormatLivenessStamp(const plat::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d", t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

TMainThread::TMainThread(ConfigStore& config, RecordDecision& decision, RecordControl& control,
                         ChannelControl& channels, std::function<bool()> logged_in)
    : config_(config),
      decision_(decision),
      control_(control),
      channels_(channels),
      logged_in_(std::move(logged_in)) {}

TMainThread::~TMainThread() { Stop(); }

bool TMainThread::Start() {
  // A loop that has ended still counts as running until WaitFor joins it, so Terminate alone does
  // not allow a new Start.
  if (thread_.joinable()) return false;
  terminated_.store(false);
  thread_ = std::thread([this] { Execute(); });
  return true;
}

void TMainThread::WaitFor() {
  // A thread cannot join itself; called from the loop, this returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TMainThread::Stop() {
  Terminate();
  WaitFor();
}

namespace {
// The thread owns no window; whatever was posted to it is handled and
// dropped so its queue never fills.
void dispatch_waiting() {
  plat::Msg m;
  while (plat::peek_message(m, 0)) plat::dispatch_message(m);
}
}  // namespace

void TMainThread::Execute() {
  while (!terminated_.load()) {
    dispatch_waiting();
    plat::sleep_ms(kMainThreadPassMs);
    if (terminated_.load()) break;
    RunPass(plat::local_time());
  }
}

void TMainThread::stamp(const plat::LocalTime& now) {
  // Written only when the one-second text changes: a hundred writes a second
  // of the same text would only wear the disk.
  const std::string text = FormatLivenessStamp(now);
  // The text is remembered only after a successful write, so a failed one is tried again next
  // pass.
  if (text == last_stamp_) return;
  if (plat::write_private_profile_string(kThreadRunSection, kMainThreadInKey, text, kThreadIni))
    last_stamp_ = text;
}

void TMainThread::RunPass(const plat::LocalTime& now) {
  stamp(now);
  decision_.set_configuration(config_.snapshot());
  const bool logged_in = logged_in_ ? logged_in_() : false;
  for (int camera = 1; camera <= kCameras; ++camera) {
    // Comes before FollowMode because a file still waiting for its final name can block a start in
    // the same second.
    control_.RetryPendingRenames(camera);
    const bool usable = channels_.CameraState(camera) == kCameraUsable;
    const ChannelRecordMode mode = decision_.EvaluateCamera(camera, usable, logged_in);
    control_.FollowMode(camera, mode, now);
  }
  // Runs after the loop, as it compares the whole set of refused cameras with the previous pass's.
  control_.ReportNoRoom();
  passes_.fetch_add(1);
}

}  // namespace rec
