// The message table of the main window.
#include <algorithm>

#include "platform/msgbox.h"
#include "recstation/app/main_form.h"
#include "recstation/devices/card_calls.h"
#include "recstation/devices/controller_link.h"
#include "recstation/state/resource_module.h"

namespace rec {
namespace {

// The card library's record has 32-bit parameters: the upper half of a wider wparam or lparam is
// dropped here. The last field starts at 0.
TMessage message_record(const plat::Msg& m) {
  return TMessage{m.message, static_cast<int32_t>(m.wparam), static_cast<int32_t>(m.lparam), 0};
}

// Codes 9 and 10 are the recorder notices that OnRecorderNotify answers with a message box. A new
// code that opens a box belongs in this test too.
bool waits_for_the_bus(const plat::Msg& m) {
  if (m.message == plat::WM_CLOSE || m.message == kWmExitRequest) return true;
  return m.message == WM_RECORDER_NOTIFY && (m.wparam == 9 || m.wparam == 10);
}

}  // namespace

plat::LResult TMainFrm::WndProc(const plat::Msg& m) {
  if (ControllerBusHeld() && waits_for_the_bus(m)) {
    held_back_.push_back(m);
    return 0;
  }
  const plat::LResult r = handle_message(m);
  // A message held by a nested call is released by the next call that ends with the bus free. For
  // example, a WM_CLOSE arriving during the alarm pass's bus wait is stored and answered with 0,
  // then posted when the outer WM_TIMER call returns here. The list is emptied before posting, so
  // each entry goes out once, in order of arrival; on its return it meets the same bus test again.
  if (!held_back_.empty() && !ControllerBusHeld()) {
    const std::vector<plat::Msg> again = std::move(held_back_);
    held_back_.clear();
    for (const plat::Msg& h : again) {
      // A held-back exit request is a stop again: a full queue cannot lose it.
      if (h.message == kWmExitRequest)
        plat::post_stop_message(hwnd_, h.message, h.wparam, h.lparam);
      else
        plat::post_message(hwnd_, h.message, h.wparam, h.lparam);
    }
  }
  return r;
}

plat::LResult TMainFrm::handle_message(const plat::Msg& m) {
  switch (m.message) {
    case plat::WM_TIMER:
      // The flag makes a main timer tick that is still queued after the timer was turned off do
      // nothing.
      if (m.wparam == kMainTimerId && main_timer_on_) MainTimerTimer();
      else if (m.wparam == kAlarmTimerId) AlarmTimeTimer();
      return 0;
    case plat::WM_CLOSE:
      Close();
      return 0;
    case kWmExitRequest:
      RequestExit(kExitProgram);
      return 0;
    case WM_ACTIVATE:
      OnActivate(m);
      return 0;
    case WM_QUERYENDSESSION:
      // Lets a later FormCloseQuery succeed without the exit dialog; the 1 agrees to the end of
      // the session.
      CloseAllowed = true;
      return 1;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_WAKE_INSTANCE:
      parts_.screen->Wake();
      return 0;
    case WM_MAP_NOTIFY:
      OnMapNotify(m);
      return 0;
    case WM_RECORDER_NOTIFY:
      OnRecorderNotify(m);
      return 0;
    case WM_RECORDER_1326:
    case WM_MOTION_NOTICE:
      return 0;
    case WM_FASTREC_FILEDONE:
      // The recording thread object may not exist yet or any more, so a late file notice is
      // dropped.
      if (!cards_down_ && recording_)
        recording_->WmFastRecFileDone(static_cast<int32_t>(m.wparam), static_cast<int32_t>(m.lparam));
      return 0;
    case WM_CFG_NOTIFY:
      OnCfgNotify(m);
      return 0;
    case kWmRecordModeShown:
      // The shared channel states take the notice before the screen shows it.
      RecordDecision::HandleNotice(states_, m);
      parts_.screen->ShowRecordMode(int(m.wparam), uint8_t(m.lparam));
      return 0;
    case kWmManualCleared:
      RecordDecision::HandleNotice(states_, m);
      parts_.view->release_record_button(int(m.wparam));
      return 0;
    case kWmRecordSpaceFailed:
      // A recording found its drive full: the oldest recordings are erased
      // now rather than at the next pass of the main timer.
      if (created_ && config_.snapshot()->options.BackupMode == 0 && parts_.disk)
        parts_.disk->Space_EraseLongTimeFile();
      return 0;
    case kWmAlarmVideoMask:
      if (!cards_down_) parts_.screen->SetAlarmVideoMask(int(m.wparam), m.lparam != 0);
      return 0;
    case WM_CARD_STREAM:
      pass_to_cardlink(m, &CardCalls::Stream_Msg_Proc);
      return 0;
    case WM_VIDHOST_VIEWING:
      OnVidhostViewing(m);
      return 0;
    case WM_REMOTE_FETCH:
      OnRemoteFetch(m);
      return 0;
    case WM_VIDHOST_CONTROL:
      OnVidhostControl(m);
      return 0;
    case WM_ALARM_CALLER:
      OnAlarmCaller(m);
      return 0;
    case WM_CARD_EVENT1:
      pass_to_cardlink(m, &CardCalls::Card_Msg_Proc_1);
      return 0;
    case WM_CARD_EVENT2:
      pass_to_cardlink(m, &CardCalls::Card_Msg_Proc_2);
      return 0;
    default:
      return 0;
  }
}

// One path for the stream and card event notices; fn selects the library procedure. The record is
// a local copy, so whatever the procedure writes into it is discarded.
void TMainFrm::pass_to_cardlink(const plat::Msg& m, void (CardCalls::*fn)(TMessage*)) {
  // Notices that arrive while the cards are being taken down find no card.
  if (cards_down_ || !created_) return;
  TMessage t = message_record(m);
  ((*parts_.calls).*fn)(&t);
}

// Win32 names the other window in lParam; the platform has no foreground
// window of its own, so that is the window that was in front.
void TMainFrm::OnActivate(const plat::Msg& m) {
  if (m.wparam == 0) {
    LastForeground = plat::Hwnd(m.lparam);
  } else if (m.wparam == 1 || m.wparam == 2) {
    // Acts just when another window was in front before. While the window in slot 2 exists the
    // overlay stays with it, as code 4 gave it up for that window; code 5 takes it back.
    if (hwnd_ != LastForeground && !plat::is_window(Slots.get(2)) && !cards_down_ && created_) {
      restore_overlay();
      LastTickTime = plat::clock().wall();
    }
    LastForeground = hwnd_;
  }
}

void TMainFrm::OnMapNotify(const plat::Msg& m) {
  if (m.wparam != 2) return;
  Slots.set(7, plat::Hwnd(m.lparam));
  plat::request_show(Slots.get(7), plat::kShowHide);
}

void TMainFrm::OnRecorderNotify(const plat::Msg& m) {
  const auto code = m.wparam;
  switch (code) {
    case 1:
      channels_->ReloadCameraTitles();
      break;
    case 2:
      if (m.lparam == 1 || m.lparam == 2) {
        config_.update([](Configuration& c) { LoadRecorderSettings(c); });
        channels_->ApplySmoothing();
      } else if (m.lparam == 3) {
        config_.update([](Configuration& c) { LoadAlarmSchedules(c); });
      }
      break;
    case 3:
      parts_.screen->RefreshOperatorList();
      // Must come before the journal line below, which reads the new MaxLogSize from a fresh
      // snapshot.
      config_.update([](Configuration& c) { LoadSystemSettings(c, false); });
      // A changed journal size applies from the next line on.
      journal_->set_max_log_size(config_.snapshot()->options.MaxLogSize);
      for (int n = 1; n <= kCameras; ++n) {
        const uint8_t s = camera_state(n);
        if (s == kCameraUsable || s == kCameraNotActive) channels_->ShowTimeStamp(n);
      }
      break;
    case 4:
      Slots.set(2, plat::Hwnd(m.lparam));
      if (plat::is_window(Slots.get(2))) {
        // The overlay is given up before the answer is posted, so the other program finds it free
        // when it reads the reply.
        free_overlay();
        plat::post_message(Slots.get(2), WM_RECORDER_NOTIFY, 4, 1);
      }
      break;
    case 5:
      // The slot is cleared first, so OnActivate no longer sees a window there that holds the
      // overlay. The listen card comes back even when the cards are going down; the overlay does
      // not.
      Slots.set(2, 0);
      ListenCard = ParkedListenCard;
      if (!cards_down_) restore_overlay();
      break;
    case 8:
      parts_.screen->SequenceStep();
      break;
    case 9:
      message_box(config_.snapshot()->options.BackupMode == 0 ? 76 : 131, 77, plat::MB_ICONWARNING);
      break;
    case 10:
      message_box(142, 66, plat::MB_ICONINFORMATION);
      break;
    default:
      break;
  }
}

void TMainFrm::OnCfgNotify(const plat::Msg& m) {
  // The launcher keeps the slots and re-reads a tool's settings itself.
  if (parts_.programs->HandleCfgNotify(m)) return;
  switch (m.wparam) {
    case 1:
      Slots.set(6, plat::Hwnd(m.lparam));
      break;
    case 2: {
      // The tool kind is the low byte of lparam: 0x0105 gives kind 5, which is accepted, while
      // 0x0102 gives 2 and is ignored.
      const int kind = int(m.lparam & 0xFF);
      if (kind != 1 && kind != 5 && kind != 9 && kind != 14) break;
      // The launcher re-reads on its own: reading here first would hide the
      // change it acts on.
      if (!parts_.programs->RereadsToolSettings())
        config_.update([&](Configuration& c) { ReloadRegistryOptions(kind, c.options, c.cameras); });
      parts_.programs->ReloadToolSettings(kind);
      break;
    }
    case 3:
      Slots.set(6, 0);
      break;
    default:
      break;
  }
}

void TMainFrm::OnVidhostViewing(const plat::Msg& m) {
  if (cards_down_ || !created_) return;
  // The key packs card and channel as card * 10 + channel: 23 is card 2, channel 3. The range test
  // comes before the card table is indexed, which protects the lookup from a bad key. The library
  // gets the message even when the test fails.
  const int key = int(int32_t(m.lparam));
  const int card = key / 10, channel = key % 10;
  if (card >= 1 && card <= scan_.CardCount && card <= kMaxCards && scan_.cards[size_t(card)].present) {
    channels_->SetViewingUse(uint16_t(card), uint16_t(channel), m.wparam == 1);
    channels_->UpdateChannelCapture(uint16_t(card), uint16_t(channel));
  }
  TMessage t = message_record(m);
  const int32_t r = parts_.calls->NetSend_Msg_Proc(&t);
  // A stream that cannot start now is tried again until it starts or its
  // last viewer goes: a viewer is never left waiting for a start that failed.
  std::erase(net_starts_pending_, key);
  // With the erase above, a key stands in the list at most once however often viewing is
  // announced. A notice with another wparam just removes it, so a failed stop is not retried.
  if (m.wparam == 1 && r != 0) net_starts_pending_.push_back(key);
}

// Repeats the viewing notice with wparam 1 for each waiting key and keeps those that still return
// non-zero. If 23 starts and 31 fails, the list shrinks to 31.
void TMainFrm::retry_net_starts() {
  if (net_starts_pending_.empty() || cards_down_ || !created_) return;
  std::vector<int> still;
  for (int key : net_starts_pending_) {
    TMessage t{WM_VIDHOST_VIEWING, 1, key, 0};
    if (parts_.calls->NetSend_Msg_Proc(&t) != 0) still.push_back(key);
  }
  net_starts_pending_ = std::move(still);
}

void TMainFrm::OnRemoteFetch(const plat::Msg& m) {
  const uint32_t request = uint32_t(m.wparam);
  bool done = false;
  if (request == 0x10000) {
    done = parts_.programs->WriteSettingsDump();
  } else if ((request >> 16) == 2) {
    // The low word counts days including the first, while the extract wants the further ones:
    // 0x20003 gives 2, and both 0x20001 and 0x20000 give 0.
    const int n = int(request & 0xFFFF);
    done = parts_.programs->WriteJournalExtract(int32_t(m.lparam), std::max(n - 1, 0));
  } else {
    return;
  }
  // A failed or impossible dump gets no reply at all; the requester sees just the success answer,
  // with lparam 1.
  if (!done) return;
  plat::sleep_ms(10);
  plat::post_message(Slots.get(4), WM_REMOTE_FETCH, m.wparam, 1);
}

void TMainFrm::OnVidhostControl(const plat::Msg& m) {
  switch (m.wparam) {
    case 3:
      // Slot 4 is where the replies to remote fetches and to the hour question below are posted,
      // so this registration has to come first.
      Slots.set(4, plat::Hwnd(m.lparam));
      break;
    case kVidhostControlSerial:
      if (serial_) {
        // An exception from the serial peripheral ends here and does not reach the message loop.
        try {
          serial_->OnVidhostControl(uint32_t(m.lparam));
        } catch (...) {
        }
      }
      break;
    case 5: {
      // Compares the sender's hour with the local one: 14 sent at 14:59 is answered with 1, at
      // 15:00 with 0.
      const int hour = plat::local_time().hour;
      plat::post_message(Slots.get(4), WM_VIDHOST_CONTROL, 5, m.lparam == hour ? 1 : 0);
      break;
    }
    default:
      break;
  }
}

void TMainFrm::OnAlarmCaller(const plat::Msg& m) {
  // The slot, the window and the button are set here just when the program actions leave the
  // notice unhandled.
  if (parts_.programs->HandleAlarmCaller(m)) return;
  if (m.wparam != 0) return;
  Slots.set(5, plat::Hwnd(m.lparam));
  plat::request_show(Slots.get(5), plat::kShowBringToFront);
  parts_.screen->SetAlarmCallButton(true);
}

}  // namespace rec
