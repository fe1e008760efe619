// The numbered operations and the exported table. Every operation checks its
// card and channel first and answers its own invalid result without touching
// anything; a card is valid when it lies among the records the last start
// handed out and one of its channels was opened.
#include <atomic>
#include <chrono>
#include <cstring>

#include "cardlink/library.h"
#include "cardlink/net_handoff.h"
#include "cardlink/ops_common.h"
#include "platform/clock.h"

namespace cardlink {

using namespace ops;

namespace {

// Priorities 1 to 7 pass unchanged and anything else becomes 4, the default of thread_priority: 7
// stays 7, while 0 and 8 both give 4.
uint8_t priority_of(uint8_t p) { return p >= 1 && p <= 7 ? p : 4; }

// Static storage, so the pointer that Get_Card_Text hands out stays valid after the call returns.
const char kEmptyText[] = "";

}  // namespace

// ---- Start and end (InitMem, UnInitMem) --------------------------------------

int32_t InitMem() {
  // A second start replaces the polling thread of the first.
  stop_polling();
  Library& l = lib();
  // Taken only after stop_polling has returned, so the join never happens with the mutex held.
  Lock lk(l.mu);
  // The order of the two tests matters: with the imports not bound, InitializeWinIo must not be
  // called. On -1 the records keep their former contents, but the earlier polling thread has
  // already been stopped.
  if (!l.loaded || l.imports.kz.InitializeWinIo() == 0) return -1;
  l.server_created = 0;
  for (auto& c : l.cards) {
    c.present = 0;
    at(c.capture_started).store(0);
    at(c.capture_started_ns).store(0);
    c.network_active = 0;
    c.capture_width = 384;
    c.capture_height = 288;
    at(c.kind).store(0);
    // Replaces the whole block, so every channel setting returns to its default and the stream
    // buffer is freed. stream_read_locked makes the buffer again at the next data notice.
    for (auto& b : c.channels) b = ChannelBlock{};
  }
  const uint8_t n = static_cast<uint8_t>(l.imports.enc.InitDSPs());
  // Rounds the processor count up to groups of four: 4 gives (3 >> 2) + 1 = 1, and 5 gives (4 >>
  // 2) + 1 = 2. For 0 the unsigned subtraction wraps, the sum is 0x40000000 and its low byte is 0,
  // so no processors means no groups.
  uint8_t groups = static_cast<uint8_t>(((static_cast<uint32_t>(n) - 1) >> 2) + 1);
  // Every start hands the records out from card 1, so that a second start in
  // the same load keeps the card numbers (and the processors they address).
  at(l.cards_in_use).store(0);
  // An 8-bit count can yield up to 64 groups (255 processors), more than the 36 records, so the
  // loop below would run off the array without this limit.
  if (groups > kCards) groups = kCards;
  // Remembers that processors were found. Set_Form_Hwnd and UnInitMem test it before they register
  // the window or shut the processors down.
  l.groups_last = groups;
  if (groups > 0) {
    for (int g = 0; g < groups; ++g) {
      CardGroup& c = l.cards[g];
      at(c.kind).store(kKindEncoderGroup);
      for (int ch = 1; ch <= kChannelsPerCard; ++ch) {
        ChannelBlock& b = c.channels[ch - 1];
        // DspIndex counts processors from 0 across all cards: card 3, channel 2 has g = 2 and ch =
        // 2, hence 2 * 4 + 2 - 1 = 9. stream_read_locked does the reverse, so both must use the
        // same numbering.
        b.DspIndex = static_cast<uint16_t>(g * kChannelsPerCard + ch - 1);
        // A provisional handle, one above the index. Start_Capture overwrites it with what
        // ChannelOpen returns, but Video_Server may use it before any channel is opened.
        b.ChannelHandle = b.DspIndex + 1;
      }
    }
    // Raised from 0 only when every record of the groups has its kind, index and handle, because
    // this count is what makes the records reachable for the other operations.
    at(l.cards_in_use).store(groups);
    l.imports.enc.RegStreamReadCallback(&stream_read_callback);
  }
  l.imports.enc.SetOverlayColorKey(kColorKey);
  try {
    start_polling();
  } catch (...) {
    // The processors stay initialised on this path and groups_last keeps its value, so a later
    // UnInitMem still calls DeInitDSPs.
    return -1;  // no thread could be made: the library is not up
  }
  // Success is a negative number here: a caller has to compare with -215 and cannot treat every
  // value below 0 as a failure. The same value is returned when no processor was found.
  return kInitMemStarted;
}

int32_t UnInitMem() {
  // The thread reads no lock, so it is stopped and joined before the records
  // are torn down.
  stop_polling();
  Library& l = lib();
  Lock lk(l.mu);
  // Without a successful load the imports below are not bound, so there is nothing that could be
  // called.
  if (!l.loaded) return 0;
  if (l.server_created != 0) l.imports.vid.Close_Video_Servoice();
  for (auto& c : l.cards)
    if (c.present != 0 && at(c.kind).load() == kKindEncoderGroup)
      for (auto& b : c.channels) l.imports.enc.ChannelClose(b.ChannelHandle);
  if (l.groups_last > 0) l.imports.enc.DeInitDSPs();
  return 0;
}

// ---- Small frame operations ---------------------------------------------------

uint8_t Get_Card_Count() {
  Library& l = lib();
  // An atomic read without the mutex, so it does not wait for an operation that is holding the
  // lock.
  return at(l.cards_in_use).load();
}

void Set_Thread_Priority_1(uint8_t p) {
  Library& l = lib();
  Lock lk(l.mu);
  l.thread_priority[0] = priority_of(p);  // no worker runs in this slot
}
void Set_Thread_Priority_2(uint8_t p) {
  Library& l = lib();
  Lock lk(l.mu);
  l.thread_priority[1] = priority_of(p);
}
void Set_Thread_Priority_3(uint8_t p) {
  Library& l = lib();
  Lock lk(l.mu);
  l.thread_priority[2] = priority_of(p);
}
void Set_Thread_Priority_4(uint8_t p) {
  Library& l = lib();
  Lock lk(l.mu);
  l.thread_priority[3] = priority_of(p);
}

int32_t Get_Dll_Version() { return kDllVersion; }
int32_t Get_Build_Date() { return kBuildDate; }

int32_t Get_Tick_Flag(uint8_t n) {
  // Flags are numbered 1 to 5 for callers and 0 to 4 inside, so n = 5 reads index 4, while 0 and 6
  // are refused. A valid read also marks the flag as read, so asking twice in a row can give 1 and
  // then 0.
  if (n < 1 || n > kTickFlags) return -1;
  return tick_since_last_read(n - 1) ? 1 : 0;
}

// ---- Opening and closing channels -------------------------------------------

int32_t Start_Capture(uint16_t card, uint16_t channel, uint16_t width, uint16_t height) {
  // The usual card check cannot be used here: it requires present, and this operation is the one
  // that sets it.
  Library& l = lib();
  Lock lk(l.mu);
  // Only the records of the last start's groups have a processor.
  if (card < 1 || card > at(l.cards_in_use).load() || !channel_ok(channel))
    return kNoChannelHandle;
  CardGroup& c = card_of(l, card);
  ChannelBlock& b = block_of(l, card, channel);
  // Only the first start on a card since InitMem stamps the time; opening its other channels
  // leaves the stamp alone. The time is stored before the flag, so a polling thread that sees the
  // flag set also finds a valid time.
  if (at(c.capture_started).load() == 0) {
    at(c.capture_started_ns)
        .store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   plat::clock().monotonic().time_since_epoch())
                   .count());
    at(c.capture_started).store(1);
  }
  const int32_t handle = l.imports.enc.ChannelOpen(b.DspIndex);
  // Stored even when it is 0, which marks the failed open: Stop_Capture then has nothing to close.
  b.ChannelHandle = handle;
  int32_t result = kNoChannelHandle;
  if (handle != 0) {
    // One open channel makes the whole card valid, so card_ok and both_ok then also accept its
    // other three channels.
    c.present = 1;
    b.started = 1;
    at(c.kind).store(kKindEncoderGroup);
    // The card's size follows the channel opened last, while each channel keeps its own.
    c.capture_width = b.capture_width = width;
    c.capture_height = b.capture_height = height;
    result = 0;
  }
  // Runs after a failed open as well, and relies on the mutex still being held.
  refresh_card_descriptions(card);
  return result;
}

int32_t Stop_Capture(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_CARD(-1);
  if (!channel_ok(channel)) return -1;
  ChannelBlock& b = block_of(l, card, channel);
  // A handle of 0 is what a failed open in Start_Capture leaves behind.
  if (b.ChannelHandle != 0) l.imports.enc.ChannelClose(b.ChannelHandle);
  return 0;
}

// Preview, picture values, snapshots, zoom, rotation, the two-wire bus and the
// audio preview: capture.cpp.

// ---- Audio flags (the audio preview: capture.cpp) -----------------------------

int32_t Listen_Audio(uint16_t card) {
  CARDLINK_CHECK_CARD(-4);
  // start_net_video_locked also sets this flag when a card's first network stream starts, and
  // stopping the streams does not clear it.
  card_of(l, card).listen = 1;
  return 0;
}
int32_t UnListen_Audio(uint16_t card) {
  CARDLINK_CHECK_CARD(-2);
  card_of(l, card).listen = 0;
  return 0;
}

// ---- Recording and encoder settings -------------------------------------------
// (Record_Video, UnRecord_Video and the calls that reach the board: recording.cpp.)

int32_t Set_KeyFrame_Interval(uint16_t card, uint16_t channel, uint16_t frames) {
  CARDLINK_CHECK_BOTH(-1);
  // Only the record changes; this call does not reach the board.
  block_of(l, card, channel).key_frame_interval = frames;
  return 0;
}
int32_t Set_Compress(uint16_t card, uint16_t channel, uint16_t quantizer) {
  CARDLINK_CHECK_BOTH(-1);
  block_of(l, card, channel).quantizer = quantizer;
  return 0;
}
int32_t Set_DataRate(uint16_t card, uint16_t channel, uint16_t kbits) {
  CARDLINK_CHECK_BOTH(-1);
  block_of(l, card, channel).data_rate = kbits;
  return 0;
}
int32_t Get_KeyFrame_Interval(uint16_t card, uint16_t channel, uint16_t* frames) {
  CARDLINK_CHECK_BOTH(-1);
  // The record holds 32 bits and the caller receives the low 16. A null pointer is accepted and
  // still answers 0, so the call can serve as a validity check.
  if (frames != nullptr) *frames = static_cast<uint16_t>(block_of(l, card, channel).key_frame_interval);
  return 0;
}
int32_t Get_Compress(uint16_t card, uint16_t channel, uint16_t* quantizer) {
  CARDLINK_CHECK_BOTH(-1);
  if (quantizer != nullptr) *quantizer = block_of(l, card, channel).quantizer;
  return 0;
}
int32_t Get_DataRate(uint16_t card, uint16_t channel, uint16_t* kbits) {
  CARDLINK_CHECK_BOTH(-1);
  if (kbits != nullptr) *kbits = static_cast<uint16_t>(block_of(l, card, channel).data_rate);
  return 0;
}
int32_t Set_Compression(uint16_t card, uint16_t channel, int32_t value) {
  CARDLINK_CHECK_BOTH(-1);
  block_of(l, card, channel).compression_value = value;
  return 0;
}
int32_t Get_Compression(uint16_t card, uint16_t channel, int32_t* value) {
  CARDLINK_CHECK_BOTH(-1);
  if (value != nullptr) *value = block_of(l, card, channel).compression_value;
  return 0;
}
int32_t Set_Frame_Rate(uint16_t card, uint16_t channel, uint16_t rate) {
  CARDLINK_CHECK_BOTH(-1);
  block_of(l, card, channel).frame_rate = rate;
  return 0;
}
int32_t Get_Frame_Rate(uint16_t card, uint16_t channel, uint16_t* rate) {
  CARDLINK_CHECK_BOTH(-1);
  if (rate != nullptr) *rate = static_cast<uint16_t>(block_of(l, card, channel).frame_rate);
  return 0;
}
void Fast_Record_Return_Option(uint32_t window, uint32_t message) {
  Library& l = lib();
  Lock lk(l.mu);
  l.fast_record_window = window;
  l.fast_record_message = message;
}
int32_t Fast_Record_File_Change(uint16_t card, uint16_t channel, const char* name) {
  CARDLINK_CHECK_BOTH(-1);
  ChannelBlock& b = block_of(l, card, channel);
  // A file change makes sense only while the channel records, so otherwise the request is refused
  // and nothing is stored.
  if (b.recording == 0) return -1;
  try {
    // Copies the text, so the caller may free its own afterwards; null becomes an empty name. The
    // copy can run out of memory, and the catch turns that into -1 instead of letting an exception
    // cross into the caller.
    b.file_change_name = name != nullptr ? name : "";
  } catch (...) {
    return -1;
  }
  // Set last, so a pending change always has its complete name. A second request before the first
  // is taken up replaces the name.
  b.file_change_pending = 1;
  return 0;
}

// Motion and masks: motion.cpp. On-screen text and video parameters:
// osd_params.cpp.

// ---- Network stream hand-off ---------------------------------------------------

void Set_Form_Hwnd(uint32_t window) {
  Library& l = lib();
  Lock lk(l.mu);
  // Kept because Video_Server passes the same window to the server again before creating it.
  l.host_window = window;
  l.imports.vid.Set_Msg_Hanel(window);
  // Without processors there is nothing to register, so a window set before InitMem is not
  // registered for data notices by this call. The number equals kCardStreamMessage and has to
  // change together with it.
  if (l.groups_last > 0) l.imports.enc.RegisterMessageNotifyHandle(window, 5024);
}
int32_t Set_Video_Server_Option(uint16_t net_channel, uint16_t card, uint16_t channel,
                                const char* title) {
  // Net channels run from 1 to 144; the array has 145 entries so that the number can be the index,
  // with entry 0 unused.
  if (net_channel == 0 || net_channel > kTableEntries) return -1;
  Library& l = lib();
  Lock lk(l.mu);
  // Card and channel are stored as given, without the validity check, so a camera can be described
  // before its channel is opened.
  l.net_channels[net_channel] = Library::NetChannel{card, channel};
  l.imports.vid.Set_NetServer_Option(net_channel, card, channel, title);
  return 0;
}
void Video_Server() {
  Library& l = lib();
  Lock lk(l.mu);
  const int in_use = at(l.cards_in_use).load();
  for (int k = 0; k < in_use; ++k) {
    uint32_t standard = 0;
    int32_t b = 0, c = 0, s = 0, h = 0;
    // The first channel is asked for the video standard and its answer sets the height for all
    // four.
    l.imports.enc.GetVideoPara(l.cards[k].channels[0].ChannelHandle, &standard, &b, &c, &s, &h);
    for (int ch = 0; ch < kChannelsPerCard; ++ch) {
      // Entries lie card by card: card 2, channel 3 has k = 1 and ch = 2, which gives entry 6.
      VideoOptionRecord& e = l.channel_table[k * kChannelsPerCard + ch];
      e = VideoOptionRecord{};
      e.kind = 6;
      e.width = 352;
      // Standard 1 gives 240 lines; any other value, including the initial 0, gives 288.
      e.height = standard == 1 ? 240 : 288;
    }
  }
  l.imports.vid.Set_Msg_Hanel(l.host_window);
  const int created = l.imports.vid.Create_Video_Servoice(l.channel_table.data());
  if (created != 0) log_server_creation_failed(created);
  l.server_created = 1;  // whatever the server answered: UnInitMem closes it
}
int32_t Start_Net_Video(uint16_t card, uint16_t channel) {
  // -2 means an invalid card or channel; any other nonzero result is the one StartNetVideoCapture
  // returned.
  CARDLINK_CHECK_BOTH(-2);
  return start_net_video_locked(l, card, channel);
}
int32_t Stop_Net_Video(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-2);
  return stop_net_video_locked(l, card, channel);
}
int32_t NetSend_Msg_Proc(TMessage* message) {
  if (message == nullptr) return 0;
  // LParam packs both numbers in decimal: 123 is card 12, channel 3. Channel digits 0 and 5 to 9
  // fail the checks below.
  const int32_t card = message->LParam / 10, channel = message->LParam % 10;
  Library& l = lib();
  Lock lk(l.mu);
  // The range is tested before narrowing to 16 bits, since card 65537 would otherwise turn into
  // card 1. An invalid notice is answered with 0, the same as a handled one.
  if (card < 1 || card > 0xFFFF || channel < 1 ||
      !both_ok(l, static_cast<uint16_t>(card), static_cast<uint16_t>(channel)))
    return 0;
  return net_send_locked(l, *message, static_cast<uint16_t>(card), static_cast<uint16_t>(channel));
}
void Stream_Read_Proc(TMessage* message) {
  if (message == nullptr) return;
  Library& l = lib();
  // Held for the whole transfer, because the channel's stream buffer and motion cells are
  // rewritten during it.
  Lock lk(l.mu);
  stream_read_locked(l, *message);
}
// Takes no lock itself: Stream_Read_Proc does, and one thread must not lock this mutex twice.
void Stream_Msg_Proc(TMessage* message) { Stream_Read_Proc(message); }

// ---- Operations without effect on encoder groups ------------------------------

int32_t Enable_Audio_Space(uint16_t card) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Disable_Audio_Space(uint16_t card) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Get_Card_HDelay(uint16_t card, uint8_t* value) {
  CARDLINK_CHECK_CARD(-1);
  // Writes a definite 0, unlike the port getters below, which leave the caller's variable alone.
  if (value != nullptr) *value = 0;
  return 0;
}
int32_t Set_Card_HDelay(uint16_t card, uint8_t) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Get_Card_VDelay(uint16_t card, uint8_t* value) {
  CARDLINK_CHECK_CARD(-1);
  if (value != nullptr) *value = 0;
  return 0;
}
int32_t Set_Card_VDelay(uint16_t card, uint8_t) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Set_Card_Port_Mask(uint16_t card, uint32_t) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Get_Card_Port_Mask(uint16_t card, uint32_t*) {
  CARDLINK_CHECK_CARD(-1);
  return 0;  // the caller's variable stays as it was
}
int32_t Set_Card_Port_Data(uint16_t card, uint32_t) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Get_Card_Port_Data(uint16_t card, uint32_t*) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Check_Card_Option(uint16_t card, int32_t, int32_t, int32_t) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Set_Card_Flag(uint16_t card) {
  CARDLINK_CHECK_CARD(-1);
  CardGroup& c = card_of(l, card);
  // The flag needs both buffer references, which no encoder group has.
  if (c.buffer_refs[0] == 0 || c.buffer_refs[1] == 0) return -2;
  c.card_flag = 1;
  return 0;
}
int32_t Clear_Card_Flag(uint16_t card) {
  CARDLINK_CHECK_CARD(-1);
  card_of(l, card).card_flag = 0;
  return 0;
}
int32_t Set_Channel_Flag(uint16_t card, uint16_t channel, uint8_t flag) {
  Library& l = lib();
  Lock lk(l.mu);
  // Tests against all 36 records instead of the cards in use. The outcome matches card_ok, because
  // InitMem clears present on every record and Start_Capture sets it only for cards in use.
  if (card < 1 || card > kCards || l.cards[card - 1].present == 0 || !channel_ok(channel))
    return -1;
  block_of(l, card, channel).channel_flag = flag;
  return 0;
}
int32_t Get_Channel_Flag(uint16_t card, uint16_t channel, uint8_t* flag) {
  Library& l = lib();
  Lock lk(l.mu);
  if (card < 1 || card > kCards || l.cards[card - 1].present == 0 || !channel_ok(channel))
    return -1;
  if (flag != nullptr) *flag = block_of(l, card, channel).channel_flag;
  return 0;
}
int32_t Get_Card_Text(uint16_t card, const char** text) {
  CARDLINK_CHECK_CARD(-1);
  // The caller gets a pointer to the library's own constant and must not free or change it.
  if (text != nullptr) *text = kEmptyText;
  return 0;
}
int32_t Set_Audio_Volume(uint16_t card, uint8_t) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Set_Alarm_Option(uint16_t card, uint16_t channel, int32_t a, int32_t b, uint8_t c,
                         uint8_t d, int32_t, int32_t) {
  CARDLINK_CHECK_BOTH(-1);
  ChannelBlock& blk = block_of(l, card, channel);
  blk.alarm_values[0] = a;
  blk.alarm_values[1] = b;
  blk.alarm_bytes[0] = c;
  blk.alarm_bytes[1] = d;
  return 0;
}
int32_t Set_Alarm_Flag(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-2);
  block_of(l, card, channel).alarm_flag = 1;
  return 0;
}
int32_t Clear_Alarm_Flag(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-2);
  block_of(l, card, channel).alarm_flag = 0;
  return 0;
}
void Reserved_83(int32_t) {}
int32_t Check_Channel(uint16_t card, uint16_t channel, int32_t) {
  CARDLINK_CHECK_BOTH(-1);
  return 0;
}
int32_t Check_Dma_Stall(uint16_t) { return 0; }  // touches no hardware on any card
int32_t Reserved_93(int32_t) { return 0; }
int32_t Reserved_94() { return 0; }
int32_t Set_Card_Mode(uint16_t card, uint16_t) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
int32_t Get_Channel_Value(uint16_t card16, uint16_t channel) {
  // 0x0105 therefore addresses card 5. The parameter has another name because the check macro
  // expects a variable called card.
  const uint16_t card = card16 & 0xFF;  // only the low byte counts
  // An invalid channel answers 0, which a caller cannot tell from a stored value of 0.
  CARDLINK_CHECK_BOTH(0);
  return block_of(l, card, channel).channel_value;
}
int32_t Check_Card(uint16_t card, int32_t) {
  CARDLINK_CHECK_CARD(-1);
  return 0;
}
void Card_Msg_Proc_1(TMessage*) {}
void Card_Msg_Proc_2(TMessage*) {}
void Reserved_203(int32_t) {}

// The card's register window. No encoder group announces one (its base stays
// 0), and physical memory is never touched at an address no card announced:
// such a card is refused with -1.
int32_t Read_Card_Register(uint16_t card, uint16_t offset, uint8_t width, uint8_t* v8,
                           uint16_t* v16, uint32_t* v32) {
  CARDLINK_CHECK_CARD(-1);
  const uint32_t base = card_of(l, card).register_window;
  // Tested before mapping, so neither a card without a window nor an odd width such as 3 reaches
  // MapPhysToLin.
  if (base == 0 || (width != 1 && width != 2 && width != 4)) return -1;
  uint32_t handle = 0;
  auto* p = static_cast<const uint8_t*>(l.imports.kz.MapPhysToLin(base + offset, width, &handle));
  if (p == nullptr) return -1;
  // Only the output that matches the width is written and the other two stay untouched. A null
  // output for the chosen width is skipped and the call still answers 0.
  if (width == 1 && v8 != nullptr) std::memcpy(v8, p, 1);
  if (width == 2 && v16 != nullptr) std::memcpy(v16, p, 2);
  if (width == 4 && v32 != nullptr) std::memcpy(v32, p, 4);
  return 0;
}
int32_t Write_Card_Register(uint16_t card, uint16_t offset, uint8_t width, uint8_t v8,
                            uint16_t v16, uint32_t v32) {
  CARDLINK_CHECK_CARD(-1);
  const uint32_t base = card_of(l, card).register_window;
  if (base == 0 || (width != 1 && width != 2 && width != 4)) return -1;
  uint32_t handle = 0;
  auto* p = static_cast<uint8_t*>(l.imports.kz.MapPhysToLin(base + offset, width, &handle));
  if (p == nullptr) return -1;
  // The width also picks which of the three values is used; the other two are ignored.
  if (width == 1) std::memcpy(p, &v8, 1);
  if (width == 2) std::memcpy(p, &v16, 2);
  if (width == 4) std::memcpy(p, &v32, 4);
  return 0;
}

// ---- The exported table --------------------------------------------------------

namespace {

// The static_cast compiles only if the operation's signature matches fn::name, so a mismatch is
// caught before the cast to void* discards the type.
#define CARDLINK_TABLE_ENTRY(n, name, ret, params) \
  CardlinkOrdinal{n, reinterpret_cast<void*>(static_cast<fn::name*>(&cardlink::name))},
// Generated from the same list that declares the operations, so a new ordinal is added there and
// not here.
const CardlinkOrdinal kEntries[] = {CARDLINK_ORDINALS(CARDLINK_TABLE_ENTRY)};
#undef CARDLINK_TABLE_ENTRY

}  // namespace

const CardlinkOrdinal* ordinal_entries(uint32_t* count) {
  *count = sizeof kEntries / sizeof kEntries[0];
  // The array is static, so the exported table can keep this pointer without copying the entries.
  return kEntries;
}

}  // namespace cardlink
