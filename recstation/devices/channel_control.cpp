/*
 * Starts capture on a channel when something needs it and stops it when nothing does, so that
 * display, recording, viewing and motion detection share one capture. A user first sets its bit in
 * the card's use record, then calls UpdateChannelCapture, which compares the need with what runs.
 * That record sits behind one lock per card, while the masks of existing channels change
 * atomically. Showing, hiding and zooming build on this. Stamps, smoothing, titles and picture
 * values go straight to the card calls, filtered by the card list, so set_cards must run before
 * them.
 */
#include "recstation/devices/channel_control.h"

#include <algorithm>
#include <cmath>

#include "recstation/devices/card_calls.h"
#include "recstation/state/journal.h"
#include "recstation/state/shared_routines.h"

namespace rec {

namespace {
// Cameras count from 1, so index 0 of the per-camera arrays is not a camera.
bool valid_camera(int camera) { return camera >= 1 && camera <= kCameras; }
// Channel 3 gives 8. A channel above 7 would lose its bit in the 8-bit cast, so callers check the
// channel first.
uint8_t bit(uint16_t channel) { return uint8_t(1u << channel); }
}  // namespace

ChannelControl::ChannelControl(CardCalls& calls, ConfigStore& config, ChannelRecordStates& states,
                               ChannelViewHooks& view)
    : calls_(calls), config_(config), states_(states), view_(view) {}

// Replaces the card list and puts each card's use record back to its defaults, which also forgets
// which captures run. Stop_Capture is not called here.
void ChannelControl::set_cards(const CardList& cards) {
  cards_ = cards;
  for (int k = 1; k <= kCaptureCards; ++k) {
    std::lock_guard lk(slots_[size_t(k)].mu);
    slots_[size_t(k)].use = CardUse{};
  }
}

// Takes one channel out of the card's mask, so camera_state reports its cameras as unusable. For
// example, 0x0F without channel 2 becomes 0x0B. The atomic AND keeps a simultaneous change to a
// neighbouring channel from being lost. A running capture is not stopped.
void ChannelControl::drop_channel(uint16_t card, uint16_t channel) {
  if (valid_card(card) && valid_channel(channel))
    std::atomic_ref<uint8_t>(cards_.channels[card]).fetch_and(uint8_t(~bit(channel)));
}

// Undoes drop_channel; setting a bit that is already set changes nothing.
void ChannelControl::restore_channel(uint16_t card, uint16_t channel) {
  if (valid_card(card) && valid_channel(channel))
    std::atomic_ref<uint8_t>(cards_.channels[card]).fetch_or(bit(channel));
}

// ---- CameraState ----

uint8_t ChannelControl::camera_state(const Configuration& c, int camera) const {
  // The order of the checks decides the answer: a bad channel on an absent card is reported as an
  // absent card, not as a bad channel.
  if (!valid_camera(camera)) return kCameraNone;
  const CameraSettings& cam = c.cameras[size_t(camera)];
  if (!valid_card(cam.Card)) return kCameraBadCardChannel;
  // A valid card number beyond the number of cards found counts as no camera rather than as a
  // wrong setting.
  if (cam.Card > cards_.count) return kCameraNone;
  // The channels of a card change while the recording thread reads them
  // (a channel that opens late is taken back).
  const uint8_t channels = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(cards_.channels[cam.Card])).load();
  if (!cards_.present[cam.Card] || channels == 0) return kCameraCardAbsent;
  if (!valid_channel(cam.Channel) || (channels & bit(cam.Channel)) == 0)
    return kCameraBadCardChannel;
  // Active is tested last, so kCameraNotActive still means that the card and channel exist. The
  // loops below rely on this when they also configure inactive cameras.
  if (!cam.Active) return kCameraNotActive;
  return kCameraUsable;
}

uint8_t ChannelControl::CameraState(int camera) const {
  return camera_state(*config_.snapshot(), camera);
}

// ---- Capture on demand ----

bool ChannelControl::motion_wanted(const Configuration& c, uint16_t card, uint16_t channel) const {
  // Motion detection is switched per camera but capture runs per channel, so all cameras are
  // searched for one on this channel. It has no bit in the use record; whoever changes
  // MotionDetectOn needs an UpdateChannelCapture for it to take effect.
  for (int n = 1; n <= kCameras; ++n) {
    const CameraSettings& cam = c.cameras[size_t(n)];
    if (cam.Card == card && cam.Channel == channel && states_[size_t(n)].MotionDetectOn.load())
      return true;
  }
  return false;
}

// The caller must hold slot.mu. Returns true when the channel ends up as needed, including when
// nothing had to change.
bool ChannelControl::update_locked(CardSlot& slot, uint16_t card, uint16_t channel) {
  CardUse& u = slot.use;
  const uint8_t b = bit(channel);
  const bool needed = ((u.record | u.display | u.viewing) & b) != 0 ||
                      motion_wanted(*config_.snapshot(), card, channel);
  if (!needed) {
    if ((u.running & b) == 0) return true;
    // If the stop fails, the running bit stays set, so the next update tries to stop again.
    if (calls_.Stop_Capture(card, channel) != 0) return false;
    u.running = uint8_t(u.running & ~b);
    return true;
  }
  if (u.running & b) return true;
  const int32_t r = calls_.Start_Capture(card, channel, kCaptureWidth, kCaptureHeight);
  // Any other result, including -99 from a guarded fault, leaves the running bit clear, so the
  // next update tries to start again.
  if (r == 0) {
    u.width = kCaptureWidth;
    u.height = kCaptureHeight;
    u.running = uint8_t(u.running | b);
    // The count belongs to the card, so a successful start on one channel also clears failures
    // counted on its other channels.
    u.fail_count = 0;
    return true;
  }
  // Logs twice in a run of failures instead of at each attempt: the first failure writes one text,
  // the second to fifth raise the count to 5, and the sixth writes the other text and sets 6.
  // Later failures stay at 6 and write nothing.
  if (u.fail_count == 0) {
    WriteErrorText(CardErrorText(kCaptureErrorText, card), r);
    u.fail_count = 1;
  } else if (u.fail_count < 5) {
    ++u.fail_count;
  } else if (u.fail_count == 5) {
    WriteErrorText(CardErrorText(kPostCaptureErrorText, card), r);
    u.fail_count = 6;
  }
  return false;
}

// Takes the card's lock, so it must not be called with that lock held. The same lock keeps two
// callers from starting one channel twice.
bool ChannelControl::UpdateChannelCapture(uint16_t card, uint16_t channel) {
  if (!valid_card(card) || !valid_channel(channel)) return false;
  CardSlot& slot = slots_[card];
  std::lock_guard lk(slot.mu);
  return update_locked(slot, card, channel);
}

// Records the wish only; capture changes at the next UpdateChannelCapture. The member pointer
// picks the mask, so display and record share this code. The lock keeps changes for other channels
// of the card from being lost.
void ChannelControl::set_use(int camera, uint8_t CardUse::*mask, bool on) {
  if (!valid_camera(camera)) return;
  const CameraSettings& cam = config_.snapshot()->cameras[size_t(camera)];
  if (!valid_card(cam.Card) || !valid_channel(cam.Channel)) return;
  CardSlot& slot = slots_[cam.Card];
  std::lock_guard lk(slot.mu);
  uint8_t& m = slot.use.*mask;
  m = on ? uint8_t(m | bit(cam.Channel)) : uint8_t(m & ~bit(cam.Channel));
}

void ChannelControl::SetDisplayUse(int camera, bool on) { set_use(camera, &CardUse::display, on); }
void ChannelControl::SetRecordUse(int camera, bool on) { set_use(camera, &CardUse::record, on); }

// Addressed by card and channel instead of by camera, so no camera needs to be configured on the
// channel.
void ChannelControl::SetViewingUse(uint16_t card, uint16_t channel, bool on) {
  if (!valid_card(card) || !valid_channel(channel)) return;
  CardSlot& slot = slots_[card];
  std::lock_guard lk(slot.mu);
  uint8_t& m = slot.use.viewing;
  m = on ? uint8_t(m | bit(channel)) : uint8_t(m & ~bit(channel));
}

// Answers from the use record, without asking the card library.
bool ChannelControl::IsCaptureRunning(int camera) const {
  if (!valid_camera(camera)) return false;
  const CameraSettings& cam = config_.snapshot()->cameras[size_t(camera)];
  if (!valid_card(cam.Card) || !valid_channel(cam.Channel)) return false;
  std::lock_guard lk(slots_[cam.Card].mu);
  return (slots_[cam.Card].use.running & bit(cam.Channel)) != 0;
}

// Returns a copy made under the lock, so its fields belong together but may be out of date once
// the caller reads them.
CardUse ChannelControl::card_use(uint16_t card) const {
  if (!valid_card(card)) return {};
  std::lock_guard lk(slots_[card].mu);
  return slots_[card].use;
}

// One card at the limit is enough. The count rises only on failed starts and stops at 6; a
// successful start on that card ends the condition.
bool ChannelControl::WatchdogStarved() const {
  for (int k = 1; k <= kCaptureCards; ++k)
    if (card_use(uint16_t(k)).fail_count >= kCaptureFailStarvesWatchdog) return true;
  return false;
}

// ---- Show, hide, zoom ----

bool ChannelControl::display_at_pane(const CameraSettings& cam, int camera) {
  const PaneRect r = view_.display_rect(camera);
  // Checked before the casts to uint16_t, where an x of -1 would turn into 65535.
  if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0) return false;
  return calls_.Disp_Video(cam.Card, cam.Channel, uint16_t(r.x), uint16_t(r.y),
                           uint16_t(r.width), uint16_t(r.height)) == 0;
}

bool ChannelControl::ShowCamera(int camera) {
  if (!valid_camera(camera)) return false;
  const auto config = config_.snapshot();
  const CameraSettings& cam = config->cameras[size_t(camera)];
  // The use bit must be set before the update, or the update would see no need and could stop the
  // channel. It stays set when showing fails, so a later update tries the capture again.
  SetDisplayUse(camera, true);
  bool ok = UpdateChannelCapture(cam.Card, cam.Channel);
  if (ok) ok = display_at_pane(cam, camera);
  view_.monitor_button(camera, ok);
  ChannelRecordState& st = states_[size_t(camera)];
  // A camera left zoomed is shown whole again. The reset displays the picture a second time, now
  // with the full source rectangle.
  if (ok && st.Zoom != 100) {
    st.Shown = true;  // the zoom acts on shown cameras only
    ZoomCamera(camera, kZoomReset);
  }
  if (!ok) view_.set_failure_look(camera);
  st.Shown = ok;
  view_.repaint(camera);
  return ok;
}

bool ChannelControl::HideCamera(int camera) {
  if (!valid_camera(camera)) return false;
  const CameraSettings& cam = config_.snapshot()->cameras[size_t(camera)];
  // With the bit cleared first, the update stops capture unless recording, viewing or motion
  // detection still needs the channel; in that case just the display is taken down.
  SetDisplayUse(camera, false);
  bool ok = UpdateChannelCapture(cam.Card, cam.Channel);
  if (ok) ok = calls_.UnDisp_Video(cam.Card, cam.Channel) == 0;
  view_.monitor_button(camera, false);
  states_[size_t(camera)].Shown = false;
  return ok;
}

// Inactive cameras get their window too, so it is already set when they are activated later.
void ChannelControl::SetPreviewWindows() {
  const auto config = config_.snapshot();
  for (int n = 1; n <= kCameras; ++n) {
    const uint8_t s = camera_state(*config, n);
    if (s != kCameraUsable && s != kCameraNotActive) continue;
    const CameraSettings& cam = config->cameras[size_t(n)];
    calls_.Set_Video_Disp_Option(cam.Card, cam.Channel, view_.pane_window(n));
  }
}

bool ChannelControl::ZoomCamera(int camera, int action, int x, int y) {
  if (!valid_camera(camera)) return false;
  ChannelRecordState& st = states_[size_t(camera)];
  // A camera that is not shown counts as success and keeps its zoom values.
  if (!st.Shown) return true;
  const CameraSettings& cam = config_.snapshot()->cameras[size_t(camera)];
  // At 90 degrees the picture stands upright, so the source width and height are swapped.
  const bool turned = cam.EddyAngle == 90;
  const int W = turned ? 576 : 704;
  const int H = turned ? 704 : 576;
  switch (action) {
    case kZoomIn:
    case kZoomOut: {
      const int old = st.Zoom;
      const int zoom = old + (action == kZoomIn ? 20 : -20);
      // Steps past 100 or 400 end at the limit without calling the card.
      if (zoom < 100) { st.Zoom = 100; return true; }
      if (zoom > 400) { st.Zoom = 400; return true; }
      const PaneRect pane = view_.pane_size(camera);
      // A pane without width or height gives no point to zoom at.
      if (pane.width <= 0 || pane.height <= 0) return false;
      st.Zoom = zoom;
      // Maps the pane point into the rectangle visible now, then centres the new one on it. From
      // 100 to 120 at (176, 144) in a 352 x 288 pane: px = 352, py = 288, w = 587, h = 480, left =
      // 352 - 293 = 59, top = 288 - 240 = 48.
      const double f = old / 100.0;
      const double px = double(x) / pane.width * (W / f);
      const double py = double(y) / pane.height * (H / f);
      const int w = int(std::lround(double(W) * 100 / zoom));
      const int h = int(std::lround(double(H) * 100 / zoom));
      int left = int(std::lround(px + st.ZoomLeft - w / 2));
      int top = int(std::lround(py + st.ZoomTop - h / 2));
      // Keeps the rectangle inside the picture. As zoom is at least 100, w and h never exceed W
      // and H, so the upper limits are not negative.
      left = std::clamp(left, 0, W - w);
      top = std::clamp(top, 0, H - h);
      calls_.Zoom_ViewPSet(cam.Card, cam.Channel, left, top, left + w, top + h);
      st.ZoomLeft = left;
      st.ZoomTop = top;
      break;
    }
    // Leaves the source rectangle alone and goes on to the display call, for a pane that has moved
    // or changed size.
    case kZoomRedisplay:
      break;
    case kZoomReset:
      calls_.Zoom_ViewPSet(cam.Card, cam.Channel, 0, 0, W, H);
      st.ZoomLeft = 0;
      st.ZoomTop = 0;
      st.Zoom = 100;
      break;
    default:
      return true;
  }
  const bool ok = display_at_pane(cam, camera);
  view_.repaint(camera);
  return ok;
}

// ---- Stamp, second line, smoothing ----

void ChannelControl::show_time_stamp(const Configuration& c, int camera, bool force) {
  // force shows the stamp on a camera whose own setting is off; PlaceSecondLine uses it.
  const CameraSettings& cam = c.cameras[size_t(camera)];
  if (!cam.ShowTimeLabel && !force) return;
  // These values stand for any StampPos other than 1, 2 or 3.
  uint16_t x = 177, y = 275;
  switch (c.options.StampPos) {
    case 1: x = 2; y = 2; break;
    case 2: x = 177; y = 2; break;
    case 3: x = 2; y = 275; break;
    default: break;
  }
  calls_.Set_Text_Option(cam.Card, cam.Channel, true, 125, x, y);
}

void ChannelControl::ShowTimeStamp(int camera) {
  if (!valid_camera(camera)) return;
  show_time_stamp(*config_.snapshot(), camera, false);
}

void ChannelControl::HideTimeStamp(int camera) {
  if (!valid_camera(camera)) return;
  const auto c = config_.snapshot();
  const CameraSettings& cam = c->cameras[size_t(camera)];
  calls_.Set_Text_Option(cam.Card, cam.Channel, false, int32_t(c->options.StampColor), 0, 0);
}

void ChannelControl::PlaceSecondLine(bool show, int pane_camera, int x, int y) {
  // The position is kept as a fraction of the pane, so one point fits cameras of any picture size.
  // When hiding, 1 and 1 lead to the clamped far corner.
  double rx = 1, ry = 1;
  if (show) {
    const PaneRect pane = view_.pane_size(pane_camera);
    if (pane.width <= 0 || pane.height <= 0) return;  // no pane to place it in
    rx = double(x) / pane.width;
    ry = double(y) / pane.height;
  }
  const auto c = config_.snapshot();
  for (int n = 1; n <= kCameras; ++n) {
    const uint8_t s = camera_state(*c, n);
    if (s != kCameraUsable && s != kCameraNotActive) continue;
    const CameraSettings& cam = c->cameras[size_t(n)];
    const CardUse u = card_use(cam.Card);
    // Before the first capture the card has no size yet: its pictures will
    // be 352 x 288.
    const int cw = u.width != 0 ? u.width : kCaptureWidth;
    const int ch = u.height != 0 ? u.height : kCaptureHeight;
    // Leaves 152 columns and 50 rows for the text. At 352 x 288 the limits are 200 and 238, so the
    // middle of the pane gives X = 176, Y = 144 and the lower entry Y + 20 = 164.
    const int X = std::clamp(int(std::lround(cw * rx)), 0, std::max(cw - 152, 0));
    const int Y = std::clamp(int(std::lround(ch * ry)), 0, std::max(ch - 50, 0));
    const uint16_t k = cam.Card, l = cam.Channel;
    calls_.Set_Video_Parameter(k, l, 8, 0, 0, uint16_t(X), 0, "");
    calls_.Set_Video_Parameter(k, l, 9, 0, 0, uint16_t(Y), 0, "");
    calls_.Set_Video_Parameter(k, l, 10, 0, 0, 0, 0x7FFF, "");
    calls_.Set_Video_Parameter(k, l, 11, 0, 0, uint16_t(X), 0, "");
    calls_.Set_Video_Parameter(k, l, 12, 0, 0, uint16_t(Y + 20), 0, "");
    calls_.Set_Video_Parameter(k, l, 13, 0, 0, 0, 0x7FFF, "");
    // Sent after the positions, so the line is switched on with its new place already set.
    calls_.Set_Video_Parameter(k, l, 7, show ? 1 : 0, edition_v_ ? 0 : 1, 0, 0, "");
    // The stamp follows the second line on cameras that do not show it themselves; the others keep
    // theirs untouched.
    if (!cam.ShowTimeLabel) {
      if (show)
        show_time_stamp(*c, n, true);
      else
        HideTimeStamp(n);
    }
  }
}

void ChannelControl::ApplySmoothing() {
  const auto c = config_.snapshot();
  for (int n = 1; n <= kCameras; ++n) {
    const uint8_t s = camera_state(*c, n);
    if (s != kCameraUsable && s != kCameraNotActive) continue;
    const CameraSettings& cam = c->cameras[size_t(n)];
    // Each camera's own channel, so that every camera keeps its own value.
    calls_.Set_Video_Parameter(cam.Card, cam.Channel, 92,
                               c->schedules[size_t(n)].DropNoise ? 1 : 0, 0, 0, 0, "");
  }
}

// ---- Titles ----

void ChannelControl::ReloadCameraTitles() {
  // Reads into a private copy; the update below takes over just the title and Active, so other
  // settings in next stay as they are.
  Configuration read = *config_.snapshot();
  rec::ReloadCameraTitles(read);  // CameraTitle and Active from VqlCamera.ini
  std::array<bool, kCameras + 1> became_inactive{};
  config_.update([&](Configuration& next) {
    for (int n = 1; n <= kCameras; ++n) {
      CameraSettings& cam = next.cameras[size_t(n)];
      cam.CameraTitle = read.cameras[size_t(n)].CameraTitle;
      const bool active = read.cameras[size_t(n)].Active;
      const uint8_t s = camera_state(next, n);
      // Active changes only where the card and channel exist. Titles are taken over for every
      // camera.
      if (active != cam.Active && (s == kCameraUsable || s == kCameraNotActive)) {
        view_.camera_buttons_enabled(n, active);
        cam.Active = active;
        became_inactive[size_t(n)] = !active;
      }
    }
  });
  // A fresh snapshot, so the states below include the Active values just stored.
  const auto c = config_.snapshot();
  for (int n = 1; n <= kCameras; ++n) {
    if (became_inactive[size_t(n)]) {
      if (states_[size_t(n)].Shown) view_.hide_from_pane(n);
      view_.release_record_button(n);
    }
    const CameraSettings& cam = c->cameras[size_t(n)];
    // A camera that is not usable, including one just made inactive, has its server entry set to
    // card 0 and channel 0.
    if (camera_state(*c, n) == kCameraUsable)
      calls_.Set_Video_Server_Option(uint16_t(n), cam.Card, cam.Channel, cam.CameraTitle);
    else
      calls_.Set_Video_Server_Option(uint16_t(n), 0, 0, "");
  }
}

// ---- Card picture ----

bool ChannelControl::CardPictureWindow(uint16_t card, const CardPictureTable& pictures) {
  if (!valid_card(card)) return false;
  const CardPictureSettings& p = pictures[card];
  const bool night =
      p.QualityNightOpen && InTimeWindow(p.QualityNightStartTime, p.QualityNightEndTime, true);
  // Stores the result as well as returning it, so a caller that needs the previous state must read
  // night_ first.
  night_[card] = night;
  return night;
}

// The values apply to the whole card and so to all its channels. The choice of day or night is not
// recorded here.
void ChannelControl::ApplyCardPicture(uint16_t card, bool day, const CardPictureTable& pictures) {
  if (!valid_card(card)) return;
  const PictureValues& v = day ? pictures[card].day : pictures[card].night;
  calls_.Set_Card_Bright(card, v.brightness);
  calls_.Set_Card_Contrast(card, v.contrast);
  calls_.Set_Card_Hue(card, v.hue);
  calls_.Set_Card_Chroma_U(card, v.chroma_u);
  calls_.Set_Card_Chroma_V(card, v.chroma_v);
}

void ChannelControl::InitCardPictures(const CardPictureTable& pictures) {
  for (int k = 1; k <= kCaptureCards; ++k) {
    if (!cards_.present[size_t(k)] || cards_.channels[size_t(k)] == 0) continue;
    // Sends the values whatever night_ held before, which gives later ticks a known starting
    // point.
    const bool night = CardPictureWindow(uint16_t(k), pictures);
    ApplyCardPicture(uint16_t(k), !night, pictures);
  }
}

void ChannelControl::CardPictureTick(const CardPictureTable& pictures) {
  for (int k = 1; k <= kCaptureCards; ++k) {
    if (!cards_.present[size_t(k)] || cards_.channels[size_t(k)] == 0) continue;
    // Read before CardPictureWindow overwrites it; otherwise no change would ever be seen. The
    // card is then written only when day turns to night or back.
    const bool was = night_[size_t(k)];
    const bool night = CardPictureWindow(uint16_t(k), pictures);
    if (night != was) ApplyCardPicture(uint16_t(k), !night, pictures);
  }
}

bool ChannelControl::card_on_night_set(uint16_t card) const {
  return valid_card(card) && night_[card];
}

// Changes the record without sending values. If it differs from the time window, the next tick
// sees a change and applies the set that fits the time.
void ChannelControl::set_card_on_night_set(uint16_t card, bool night) {
  if (valid_card(card)) night_[card] = night;
}

// Returns the lowest camera number set to this card, whether active or not, or 0 when there is
// none.
int ChannelControl::FindCameraOfCard(uint16_t card) const {
  const auto c = config_.snapshot();
  for (int n = 1; n <= kCameras; ++n)
    if (c->cameras[size_t(n)].Card == card) return n;
  return 0;
}

}  // namespace rec
