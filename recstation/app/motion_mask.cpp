/*
 * Carries a camera's motion and mask settings from the shared configuration to the capture card,
 * and runs the editing sessions of the two dialogs on top of that. The editors write changes into
 * the configuration and the routines read them back from there, so an edit must be stored before
 * the routine that sends it is called. An editor holds its camera's slot from construction until a
 * successful close or its destruction. A close sends the final values to the card and saves them,
 * and it ends the session only when both saves succeeded.
 */
#include "recstation/app/motion_mask.h"

#include <algorithm>

#include "recstation/devices/card_calls.h"

namespace rec {
namespace {

// Camera numbers start at 1. The dialog slots have kCameras + 1 entries, so a number serves
// directly as an index.
bool valid_camera(int camera) { return camera >= 1 && camera <= kCameras; }

void edit_camera(const RecorderServices& s, int camera, const std::function<void(CameraSettings&)>& f) {
  if (!s.config || !valid_camera(camera)) return;
  s.config->update([&](Configuration& c) { f(c.cameras[size_t(camera)]); });
}

// Returns a copy, which later edits do not change. Without a configuration or with a bad number it
// holds default settings, not those of a real camera.
CameraSettings camera_of(const RecorderServices& s, int camera) {
  if (!s.config || !valid_camera(camera)) return {};
  return s.config->snapshot()->cameras[size_t(camera)];
}

}  // namespace

// Example: 0x00FF8040 has red 0x40, green 0x80 and blue 0xFF. These become 8, 16 and 31, and 8 <<
// 10 | 16 << 5 | 31 is 0x221F.
uint16_t colour_to_15bit(uint32_t colour) {
  const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  return uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

bool CameraDialogSlots::open(int camera) const {
  return valid_camera(camera) && open_[size_t(camera)].load();
}

void CameraDialogSlots::set(int camera, bool open) {
  if (valid_camera(camera)) open_[size_t(camera)].store(open);
}

// One table for the whole process, created at the first call. The mask dialog has its own, so a
// camera can be marked in both.
CameraDialogSlots& MotionDialogSlots() {
  static CameraDialogSlots slots;
  return slots;
}

CameraDialogSlots& MaskDialogSlots() {
  static CameraDialogSlots slots;
  return slots;
}

// ---- Routines ----

bool MotionRoutines::card_channel(int camera, uint16_t& card, uint16_t& channel) const {
  // On false, card and channel are left as they were and the caller must not use them.
  if (!valid_camera(camera) || !s_.config) return false;
  const CameraSettings c = camera_of(s_, camera);
  card = c.Card;
  channel = c.Channel;
  return true;
}

void MotionRoutines::MotionCheckOn(int camera) {
  uint16_t card = 0, channel = 0;
  if (!card_channel(camera, card, channel)) return;
  // Set before the capture refresh, which starts the capture only when some use needs it.
  if (s_.states) (*s_.states)[size_t(camera)].MotionDetectOn.store(true);
  if (s_.channels) s_.channels->UpdateChannelCapture(card, channel);
  // Without a channel service the capture counts as running, so Check_Video is still called.
  const bool running = s_.channels ? s_.channels->IsCaptureRunning(camera) : true;
  if (running && s_.calls) s_.calls->Check_Video(card, channel);
}

void MotionRoutines::MotionCheckOff(int camera) {
  uint16_t card = 0, channel = 0;
  if (!card_channel(camera, card, channel)) return;
  if (s_.states) (*s_.states)[size_t(camera)].MotionDetectOn.store(false);
  // Detection ends on the card before the refresh, which may stop the capture.
  if (s_.calls) s_.calls->UnCheck_Video(card, channel);
  if (s_.channels) s_.channels->UpdateChannelCapture(card, channel);
}

void MotionRoutines::ApplyMotionSettings(int camera) {
  if (!valid_camera(camera) || !s_.calls) return;
  const CameraSettings c = camera_of(s_, camera);
  // The interval is sent times ten: 3 goes out as 30. The dialog's highest value, 50, gives 500,
  // which needs the 16-bit type.
  s_.calls->Set_VideoCheck_Option(c.Card, c.Channel, c.Sensitivity, uint16_t(c.DetectionInterval * 10),
                                  c.MotionArea, s_.main_window, kMotionReportMessage);
}

void MotionRoutines::RepaintPane(int camera) {
  if (valid_camera(camera) && s_.repaint_pane) s_.repaint_pane(camera);
}

void MotionRoutines::ApplyVideoMask(int camera) {
  if (!valid_camera(camera)) return;
  const CameraSettings c = camera_of(s_, camera);
  if (s_.calls)
    s_.calls->Set_VideoMask_Option(c.Card, c.Channel, c.VideoMask, colour_to_15bit(c.MaskColor), c.EnableMask,
                                   c.MaskInRecord);
  // Clears the hint that CancelVideoMask may have left on the pane.
  if (s_.set_pane_hint) s_.set_pane_hint(camera, "");
  RepaintPane(camera);
}

void MotionRoutines::CancelVideoMask(int camera) {
  if (!valid_camera(camera)) return;
  const CameraSettings c = camera_of(s_, camera);
  // Only the card is told. The configuration keeps its switches, so a later ApplyVideoMask sends
  // the mask as stored.
  if (s_.calls) s_.calls->Set_VideoMask_Option(c.Card, c.Channel, c.VideoMask, 0xFFFFFF, false, false);
  if (s_.set_pane_hint) s_.set_pane_hint(camera, kCancelMaskHint);
  RepaintPane(camera);
}

// ---- Both dialogs ----

CameraDialogEditor::CameraDialogEditor(const RecorderServices& services, int camera, CameraDialogSlots& slots)
    : s_(services), r_(services), camera_(camera), slots_(slots) {
  slots_.set(camera_, true);
}

CameraDialogEditor::~CameraDialogEditor() {
  // After a successful close the slot is already free and a new editor may hold it for the same
  // camera, so it is not cleared twice.
  if (!closed_) slots_.set(camera_, false);
}

bool CameraDialogEditor::finish_close(bool saved) {
  // Slot and closed_ stay as they are, so the dialog can call Close again.
  if (!saved) return false;
  closed_ = true;
  slots_.set(camera_, false);
  r_.RepaintPane(camera_);
  return true;
}

// ---- Motion dialog ----

MotionSetupEditor::MotionSetupEditor(const RecorderServices& services, int camera)
    : CameraDialogEditor(services, camera, MotionDialogSlots()) {}

MotionDialogValues MotionSetupEditor::Show() {
  MotionDialogValues v;
  const CameraSettings c = camera_of(s_, camera_);
  v.enabled = c.MotionDetectionEnable;
  v.title = c.CameraTitle;
  v.always_show = c.ShowAtAllTime;
  // The clamps fit stored values to the controls; the configuration itself is not changed here.
  v.sensitivity = std::clamp<int>(c.Sensitivity, kSensitivityMin, kSensitivityMax);
  v.interval = std::clamp<int>(c.DetectionInterval, kIntervalMin, kIntervalMax);
  v.hold = std::clamp<int>(c.DyncDelay, kHoldMin, kHoldMax);
  if (!first_shown_ && valid_camera(camera_)) {
    first_shown_ = true;
    if (s_.states) {
      const uint8_t choice = (*s_.states)[size_t(camera_)].MotionAreaShow;
      // The stored codes 1, 4 and 5 select radio 1, 2 and 3. This is read before MotionAreaShow is
      // set to 1 below, or the earlier choice would be lost.
      v.radio = choice == 1 ? 1 : choice == 4 ? 2 : choice == 5 ? 3 : 0;
    }
    // Switches detection on for the dialog only; the stored enable flag stays off, and Close with
    // enabled false switches detection off again.
    if (!c.MotionDetectionEnable) r_.MotionCheckOn(camera_);
    if (s_.states) (*s_.states)[size_t(camera_)].MotionAreaShow = 1;
  }
  r_.RepaintPane(camera_);
  return v;
}

void MotionSetupEditor::SetSensitivity(int value) {
  value = std::clamp(value, kSensitivityMin, kSensitivityMax);
  edit_camera(s_, camera_, [&](CameraSettings& c) { c.Sensitivity = uint16_t(value); });
}

void MotionSetupEditor::SetInterval(int value) {
  // Clamped before the cast to 8 bits: 300 becomes 50, where the cast alone would give 44.
  value = std::clamp(value, kIntervalMin, kIntervalMax);
  edit_camera(s_, camera_, [&](CameraSettings& c) { c.DetectionInterval = uint8_t(value); });
}

void MotionSetupEditor::SelectAll() {
  edit_camera(s_, camera_, [](CameraSettings& c) { c.MotionArea.fill(1); });
  r_.RepaintPane(camera_);
}

void MotionSetupEditor::EraseAll() {
  edit_camera(s_, camera_, [](CameraSettings& c) { c.MotionArea.fill(0); });
  r_.RepaintPane(camera_);
}

void MotionSetupEditor::ChooseRadio(int k) {
  r_.RepaintPane(camera_);
  // The reverse of the mapping in Show; entry 0 only fills the place, since k starts at 1.
  static constexpr uint8_t kChoice[] = {0, 1, 4, 5};
  if (k >= 1 && k <= 3 && s_.states && valid_camera(camera_))
    (*s_.states)[size_t(camera_)].MotionAreaShow = kChoice[k];
}

void MotionSetupEditor::CloseButton() { s_.journal_text(124, camera_); }

bool MotionSetupEditor::Close(bool enabled, bool always_show, int hold) {
  // With no such camera there is nothing to store, so the dialog may close.
  if (!valid_camera(camera_)) return true;
  hold = std::clamp(hold, kHoldMin, kHoldMax);
  edit_camera(s_, camera_, [&](CameraSettings& c) {
    c.MotionDetectionEnable = enabled;
    c.ShowAtAllTime = always_show;
    c.DyncDelay = uint8_t(hold);
  });
  r_.RepaintPane(camera_);
  const CameraSettings c = camera_of(s_, camera_);
  if (!enabled) {
    r_.MotionCheckOff(camera_);
    // A motion report that came in while the dialog was open is dropped.
    if (s_.calls) s_.calls->Get_VideoCheck_State(c.Card, c.Channel);
  }
  if (s_.refresh_monitor_button) s_.refresh_monitor_button(camera_, enabled);
  bool saved = true;
  if (s_.config) {
    const auto snap = s_.config->snapshot();
    saved = SaveMotionSettings(*snap, camera_);
    // The call stands left of && so that the area is written even when the settings failed to
    // save.
    saved = SaveMotionArea(*snap, camera_) && saved;
  }
  r_.ApplyMotionSettings(camera_);
  return finish_close(saved);
}

// ---- Mask dialog ----

MaskEditor::MaskEditor(const RecorderServices& services, int camera)
    : CameraDialogEditor(services, camera, MaskDialogSlots()) {}

MaskDialogValues MaskEditor::Show(bool record_box) {
  const CameraSettings c = camera_of(s_, camera_);
  // Taken before EnableMask is forced on below, so the enable box shows the operator's stored
  // choice.
  MaskDialogValues v{c.CameraTitle, record_box, c.MaskColor, c.EnableMask};
  if (!valid_camera(camera_)) return v;
  if (!first_shown_) {
    first_shown_ = true;
    v.record = c.MaskInRecord;
    edit_camera(s_, camera_, [](CameraSettings& cam) { cam.EnableMask = true; });
    r_.ApplyVideoMask(camera_);
  }
  r_.RepaintPane(camera_);
  // ApplyVideoMask reads its flags from the configuration, so MaskInRecord is cleared there for
  // the send and put back afterwards. The last step sends nothing, so the card keeps the cleared
  // flag while the operator edits.
  edit_camera(s_, camera_, [](CameraSettings& cam) { cam.MaskInRecord = false; });
  r_.ApplyVideoMask(camera_);
  edit_camera(s_, camera_, [&](CameraSettings& cam) { cam.MaskInRecord = v.record; });
  return v;
}

void MaskEditor::SetColour(uint32_t colour) {
  // Stored only; the card gets the colour with the next Show or Close.
  edit_camera(s_, camera_, [&](CameraSettings& c) { c.MaskColor = colour; });
}

void MaskEditor::SetRecord(bool on) {
  edit_camera(s_, camera_, [&](CameraSettings& c) { c.MaskInRecord = on; });
}

bool MaskEditor::Close(bool enable) {
  if (!valid_camera(camera_)) return true;
  r_.RepaintPane(camera_);
  // Replaces the true that the first Show stored. The send below then also carries the
  // MaskInRecord that Show put back or SetRecord changed.
  edit_camera(s_, camera_, [&](CameraSettings& c) { c.EnableMask = enable; });
  r_.ApplyVideoMask(camera_);
  bool saved = true;
  if (s_.config) {
    const auto snap = s_.config->snapshot();
    saved = SaveMaskSettings(*snap, camera_);
    saved = SaveVideoMask(*snap, camera_) && saved;
  }
  return finish_close(saved);
}

}  // namespace rec
