// The recording thread as the main window starts and ends it: the recording
// decision, the recording control and TMainThread over the main window's
// configuration, channel states, rings and channels.
#include "recstation/app/recording_thread.h"

#include "recstation/app/main_form.h"
#include "recstation/recording/main_thread.h"
#include "recstation/recording/record_control.h"
#include "recstation/recording/record_decision.h"

namespace rec {
namespace {

// Ties the decision, the control and the thread together as one object. The login check given to
// the thread captures the form by reference, so the form must outlive this object.
class MainFormRecording final : public RecordingThreadControl {
 public:
  MainFormRecording(TMainFrm& f, DecisionHooks& hooks, std::function<void(const std::string&)> report)
      : decision_(f.states(), f.rings(), &f.calls(), hooks),
        control_(f.calls(), f.config(), f.states(), f.channels()),
        thread_(f.config(), decision_, control_, f.channels(), [&f] { return f.logged_in(); }) {
    decision_.set_main_window(f.Handle());
    control_.set_main_window(f.Handle());
    control_.set_computer_name(f.ComputerName);
    // The card count is taken from the scan here, so the scan must have run before this object is
    // made.
    control_.set_cards_found(f.scan().CardCount);
    control_.set_report(std::move(report));
  }
  void Start() override { thread_.Start(); }
  void Terminate() override { thread_.Terminate(); }
  void WaitFor() override { thread_.WaitFor(); }
  // Goes straight to the control, not through the thread, so it runs on the caller's thread.
  void StopRecording(int camera) override { control_.StopRecording(camera, plat::local_time()); }
  void WmFastRecFileDone(int32_t key, int32_t frames) override {
    // Casting through uint32_t keeps a negative key from being sign-extended where WParam is wider
    // than 32 bits: -1 becomes 0xFFFFFFFF.
    control_.WmFastRecFileDone(plat::WParam(uint32_t(key)), frames, plat::local_time());
  }

 private:
  // The thread is built from the two members above it, so this order must stay. Destruction runs
  // in reverse and takes the thread down first.
  RecordDecision decision_;
  RecordControl control_;
  TMainThread thread_;
};

}  // namespace

std::unique_ptr<RecordingThreadControl> MakeRecordingThread(
    TMainFrm& form, DecisionHooks& hooks, std::function<void(const std::string&)> report) {
  return std::make_unique<MainFormRecording>(form, hooks, std::move(report));
}

}  // namespace rec
