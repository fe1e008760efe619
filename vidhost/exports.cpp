// The library's exported functions.
#include <cstring>

#include "platform/text.h"
#include "vidhost/intake.h"
#include "vidhost/talkback.h"
#include "vidhost/vidhost_app.h"

using namespace vidhost;

// Starts the service, or refreshes the options when it already runs. Returns 0, or -1 when the
// library is not initialised, records is null, listening fails or a picture buffer cannot be
// allocated. The caller must pass at least kChannels records, because that many are copied.
VIDHOST_API int Create_Video_Servoice(const VideoOptionRecord* records) {
  start_if_first_call();
  VidhostApp& a = app();
  if (!a.initialised.load() || records == nullptr) return -1;
  if (!a.running.load()) {
    if (!start_listening()) {
      log_text(13);
      return -1;
    }
  }
  {
    std::lock_guard lk(a.mu);
    for (int i = 0; i < kChannels; ++i) a.options[i] = records[i];
    for (int i = 0; i < kChannels; ++i) {
      // Only records of kind 6 need a picture buffer.
      if (a.options[i].kind != 6 || a.pictures[i].buffer) continue;  // a refresh keeps its pictures
      try {
        a.pictures[i].buffer = std::make_unique<uint8_t[]>(kChannelPictureBufferSize);
      } catch (const std::bad_alloc&) {
        log_text(19);
        return -1;
      }
      std::memset(a.pictures[i].buffer.get(), 0, kChannelPictureBufferSize);
      a.pictures[i].stored = 0;
      a.pictures[i].key_serial = 0;
    }
  }
  // exchange returns the earlier value, so the worker starts only on the call that turns running
  // from false to true, after the options and buffers are in place.
  if (!a.running.exchange(true)) start_worker();
  post_to_host(WM_VIDHOST_CONTROL, 5, plat::local_time().hour);
  log_text(45);
  return 0;
}

VIDHOST_API int Close_Video_Servoice() {
  start_if_first_call();
  VidhostApp& a = app();
  // The worker is stopped before its sockets are closed, and a repeated call skips the stop.
  if (a.running.exchange(false)) stop_worker();
  log_text(46);
  // The host is shutting down: the sockets close and nothing is posted to it
  // (no end of viewing, no light off). The slots stay in use; a later start
  // releases them.
  close_server_sockets();
  return 0;
}

VIDHOST_API void Set_NetServer_Option(int net_channel, int card, int channel, const char* title) {
  start_if_first_call();
  // Only the low 16 bits count, read as signed: 65537 becomes 1, while 65535 becomes -1 and is
  // rejected below.
  const int net = int(int16_t(net_channel & 0xFFFF));
  if (net < 1 || net > kChannels) return;
  const int c = int(int16_t(card & 0xFFFF));
  const int ch = int(int16_t(channel & 0xFFFF));
  VidhostApp& a = app();
  std::lock_guard lk(a.mu);
  ChannelEntry& e = a.channels[net - 1];
  e.card = uint16_t(c);
  e.channel = uint16_t(ch);
  // The recorder's title (UTF-8) is kept as the link carries it: code page
  // 936, at most 49 bytes, cut at a whole character.
  std::memset(e.title, 0, sizeof e.title);
  if (title != nullptr) {
    // The limit leaves the last zeroed byte as terminator; a null title leaves the field empty.
    const std::string t = plat::cp936_field(title, sizeof e.title - 1);
    std::memcpy(e.title, t.data(), t.size());
  }
  // A card or channel outside 1 to 4 is still stored, but it disables the entry.
  e.enabled = c >= 1 && c <= 4 && ch >= 1 && ch <= 4;
}

// Changes kind, width and height of the record behind a net channel. Returns 0 even when nothing
// matched.
VIDHOST_API int Set_Video_Option(int net_channel, VideoOptionRecord record) {
  start_if_first_call();
  const int net = int(int16_t(net_channel & 0xFFFF));
  VidhostApp& a = app();
  if (net >= 1 && net <= kChannels) {
    std::lock_guard lk(a.mu);
    const ChannelEntry& e = a.channels[net - 1];
    // Options are indexed by card and channel, not by net channel, so the entry has to be looked
    // up first.
    const int k = record_index(e.card, e.channel);
    if (e.enabled && k >= 0) {
      a.options[k].kind = record.kind;
      a.options[k].width = record.width;
      a.options[k].height = record.height;
    }
  }
  // a.mu is already released here, so this function never holds it together with a slot's mutex.
  for (auto& s : a.slots) {
    std::lock_guard lk(s.mu);
    if (!s.frame_buffers[0]) log_line("Change Video message error.");
  }
  return 0;
}

VIDHOST_API int Set_Msg_Hanel(plat::Hwnd host) {
  start_if_first_call();
  VidhostApp& a = app();
  // The handle is kept even when it is 0 or no window; only the message that hands over the status
  // window depends on that check.
  a.host_window = host;
  if (host != 0 && plat::is_window(host)) plat::post_message(host, WM_VIDHOST_CONTROL, 3, a.status_window);
  return 0;
}

VIDHOST_API void Fill_Compress_Data(int card, int channel, int count, const uint8_t* block, int unused,
                                    int stream_kind) {
  start_if_first_call();
  intake::fill_compress_data(card, channel, count, block, stream_kind);
}

VIDHOST_API void Fill_Bit_Data(int card, int channel, int count, const uint8_t* picture, int unused1,
                               int unused2) {
  start_if_first_call();
  intake::fill_bit_data(card, channel, count, picture);
}

VIDHOST_API int Do_Server_Thread(int card, int channel) {
  start_if_first_call();
  return intake::do_server_thread(card, channel);
}

VIDHOST_API int Can_Listen() {
  start_if_first_call();
  return talkback::can_listen();
}

VIDHOST_API void Stop_Listen() {
  start_if_first_call();
  talkback::stop_listen();
}
