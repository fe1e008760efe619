// Channel display and capture control: which card channels must run and
// why (recording, a pane, a remote viewer, the motion check), starting and
// stopping the capture on demand with its failure count, showing, hiding
// and zooming a camera in its pane, the date-time stamp and the second text
// line, noise smoothing, camera titles for the video server, the card
// picture by time of day, and the CameraState test most of the recorder
// makes before it acts on a camera.
//
// Threads: the display routines run on the main thread; SetRecordUse and
// UpdateChannelCapture also run on the recording thread. Each card's use
// masks, running bits and failure count sit behind that card's own lock.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/messages.h"
#include "recstation/recording/record_decision.h"
#include "recstation/state/config.h"
#include "recstation/state/config_store.h"
#include "recstation/state/registry_options.h"

namespace rec {

class CardCalls;

inline constexpr int kCaptureCards = 16;
inline constexpr uint16_t kCaptureWidth = 352;
inline constexpr uint16_t kCaptureHeight = 288;
// Start_Capture's answer when the card library opens no channel for the
// card and channel: its board library holds no processor for it.
inline constexpr int32_t kNoChannelOpened = -10;
// From this many failed starts in a row the watchdog is no longer kicked.
inline constexpr uint8_t kCaptureFailStarvesWatchdog = 5;
// How often a channel that did not open at start is tried again.
inline constexpr int kChannelRetrySeconds = 5;
// The processors the main build of the board library holds at most (its
// processor table): a channel past them and past every channel that opened
// has no processor in it, whatever the cards report.
inline constexpr int kBoardLibraryProcessors = 39;

// What the start-up scan found: the number of cards and, per card 1..16,
// whether it is present and which channels it has (bit c for channel c).
struct CardList {
  int count = 0;
  std::array<bool, kCaptureCards + 1> present{};
  std::array<uint8_t, kCaptureCards + 1> channels{};
};

// One card's channel bookkeeping (bit c of a mask for channel c).
struct CardUse {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t record = 0;
  uint8_t display = 0;
  uint8_t viewing = 0;
  uint8_t running = 0;
  uint8_t fail_count = 0;
};

enum CameraStateCode : uint8_t {
  kCameraUsable = 1,
  kCameraNone = 2,
  kCameraBadCardChannel = 3,
  kCameraNotActive = 4,
  kCameraCardAbsent = 5,
};

enum ZoomAction : int { kZoomIn = 2, kZoomOut = 3, kZoomRedisplay = 4, kZoomReset = 6 };

struct PaneRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// What the panes and buttons of the main window give and take (their
// widgets are not part of this logic). The defaults have no panes.
class ChannelViewHooks {
 public:
  virtual ~ChannelViewHooks() = default;
  // The pane's display rectangle in overlay coordinates.
  virtual PaneRect display_rect(int camera) = 0;
  // The pane's client size (zoom clicks and the second line's point).
  virtual PaneRect pane_size(int camera) = 0;
  virtual plat::Hwnd pane_window(int camera) = 0;
  virtual void set_failure_look(int camera) = 0;
  virtual void repaint(int camera) = 0;
  // The monitor button shows whether the camera is shown.
  virtual void monitor_button(int camera, bool on) = 0;
  // A camera's Active setting changed: its monitor and record buttons follow.
  virtual void camera_buttons_enabled(int camera, bool active) = 0;
  // The main window's monitor routine takes the camera out of its pane.
  virtual void hide_from_pane(int camera) = 0;
  // Releases the record button when camera's page is the recording page.
  virtual void release_record_button(int camera) = 0;
  // The video-mask edit button is down.
  virtual bool mask_edit_mode() = 0;
};

class ChannelControl {
 public:
  ChannelControl(CardCalls& calls, ConfigStore& config, ChannelRecordStates& states,
                 ChannelViewHooks& view);

  // The start-up scan's result; masks and counts start empty.
  void set_cards(const CardList& cards);
  // Leaves a channel out: the card library opens no channel for it. Its
  // cameras then have no such card channel. restore_channel takes it back
  // once it opens; the recording thread may read the channels meanwhile.
  void drop_channel(uint16_t card, uint16_t channel);
  void restore_channel(uint16_t card, uint16_t channel);
  // EditionV: the second line is a caption of the other kind.
  void set_edition_v(bool on) { edition_v_ = on; }

  uint8_t CameraState(int camera) const;

  bool UpdateChannelCapture(uint16_t card, uint16_t channel);
  void SetDisplayUse(int camera, bool on);
  void SetRecordUse(int camera, bool on);
  // A remote viewer's use (the video server's viewing notice).
  void SetViewingUse(uint16_t card, uint16_t channel, bool on);
  bool IsCaptureRunning(int camera) const;
  CardUse card_use(uint16_t card) const;
  // A card has failed to start a capture five times in a row or more.
  bool WatchdogStarved() const;

  bool ShowCamera(int camera);
  bool HideCamera(int camera);
  void SetPreviewWindows();
  bool ZoomCamera(int camera, int action, int x = 0, int y = 0);

  void ShowTimeStamp(int camera);
  void HideTimeStamp(int camera);
  void PlaceSecondLine(bool show, int pane_camera, int x, int y);
  void ApplySmoothing();
  void ReloadCameraTitles();

  // Card picture by time of day: the card runs on its night set while the
  // night switch is on and now is inside the night window.
  bool CardPictureWindow(uint16_t card, const CardPictureTable& pictures);
  void ApplyCardPicture(uint16_t card, bool day, const CardPictureTable& pictures);
  // At start-up: every card gets its set for now.
  void InitCardPictures(const CardPictureTable& pictures);
  // Each second (unless the picture dialog is open): a card whose window
  // state changed gets the other set.
  void CardPictureTick(const CardPictureTable& pictures);
  bool card_on_night_set(uint16_t card) const;
  // The picture quality dialog's day/night toggle.
  void set_card_on_night_set(uint16_t card, bool night);

  int FindCameraOfCard(uint16_t card) const;
  static int PageOfCamera(int camera) { return (camera - 1) / 16; }
  static int ButtonOfCamera(int camera) { return (camera - 1) % 16 + 1; }
  bool MaskEditMode() const { return view_.mask_edit_mode(); }

 private:
  struct CardSlot {
    mutable std::mutex mu;
    CardUse use;
  };
  static bool valid_card(int card) { return card >= 1 && card <= kCaptureCards; }
  static bool valid_channel(int channel) { return channel >= 1 && channel <= 4; }
  uint8_t camera_state(const Configuration& c, int camera) const;
  bool update_locked(CardSlot& slot, uint16_t card, uint16_t channel);
  void set_use(int camera, uint8_t CardUse::*mask, bool on);
  bool motion_wanted(const Configuration& c, uint16_t card, uint16_t channel) const;
  bool display_at_pane(const CameraSettings& cam, int camera);
  void show_time_stamp(const Configuration& c, int camera, bool force);

  CardCalls& calls_;
  ConfigStore& config_;
  ChannelRecordStates& states_;
  ChannelViewHooks& view_;
  CardList cards_;
  std::array<CardSlot, kCaptureCards + 1> slots_;
  std::array<bool, kCaptureCards + 1> night_{};
  bool edition_v_ = false;
};

}  // namespace rec
