#include "cardlink/library.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/dll_names.h"
#include "platform/ini.h"

namespace cardlink {

namespace {

template <class T>
std::atomic_ref<T> at(T& v) {
  return std::atomic_ref<T>(v);
}

constexpr uint16_t kOsdDay = 0x9004, kOsdMonth = 0x9003, kOsdYear = 0x9001, kOsdHour = 0x9007,
                   kOsdMinute = 0x9009, kOsdSecond = 0x900A;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             plat::clock().monotonic().time_since_epoch())
      .count();
}

// The polling thread. Its passes set no flag of their own (Get_Tick_Flag works
// them out from the pass schedule), so it only waits for the stop request.
void poll_body() {
  Library& l = lib();
  plat::Clock& clk = plat::clock();
  l.poll_end_ns.store(0);
  l.poll_origin_ns.store(std::max<int64_t>(now_ns(), 1));
  l.poll_running.store(true);
  std::unique_lock lk(l.poll_mu);
  auto stop = [&l] { return l.poll_stop; };
  while (!l.poll_stop)
    clk.wait_until(l.poll_cv, lk, clk.monotonic() + std::chrono::hours(1), stop);
  l.poll_end_ns.store(std::max<int64_t>(now_ns(), 1));
  l.poll_running.store(false);
}

}  // namespace

ChannelBlock::ChannelBlock() {
  std::memset(MotionAreaMask, 1, sizeof MotionAreaMask);
  set_default_text_lines(*this);
}

void set_default_text_lines(ChannelBlock& b) {
  b.line1 = OsdLineSlot{};
  const uint16_t codes[] = {kOsdDay, '/', kOsdMonth, '/', kOsdYear, ' ', kOsdHour, ':',
                            kOsdMinute, ':', kOsdSecond, 0};
  std::memcpy(b.line1.codes, codes, sizeof codes);
  b.line2 = OsdLineSlot{};
  b.line1_sent = b.line1;
  b.line2_sent = b.line2;
}

Library& lib() {
  static Library* l = new Library;
  return *l;
}

bool load_library() {
  Library& l = lib();
  std::lock_guard lk(l.mu);
  std::string error;
  if (!bind_imports(l.imports, bound_modules(), &error)) {
    l.loaded = false;
    l.load_error = error.empty() ? std::string("an import is missing") : error;
    return false;
  }
  l.loaded = true;
  l.load_error.clear();
  // The home build warns on the NT family that it was made for Windows 9x
  // ("This Ver only run on Windows 9X!"). This platform serves the cards the
  // 9x way (interrupt hooks, virtual devices), so there is nothing to warn of.
  l.overtime = static_cast<uint16_t>(
      plat::get_private_profile_int("SYSTEM", "OVERTIME", 80, "TKX4410.ini"));
  return true;
}

void unload_library() {
  stop_polling();
  Library& l = lib();
  std::lock_guard lk(l.mu);
  l.loaded = false;
  l.imports = Imports{};
}

std::vector<std::unique_ptr<plat::Module>>& bound_modules() {
  static auto* held = new std::vector<std::unique_ptr<plat::Module>>;
  return *held;
}

void install_imports_for_tests(const Imports& imports) {
  stop_polling();
  Library& l = lib();
  std::lock_guard lk(l.mu);
  l.imports = imports;
  l.loaded = true;
  l.load_error.clear();
  for (auto& c : l.cards) {
    at(c.capture_started).store(0);
    at(c.capture_started_ns).store(0);
    at(c.kind).store(0);
    c.present = c.listen = c.network_active = c.card_flag = 0;
    c.register_window = 0;
    for (auto& b : c.channels) b = ChannelBlock{};
  }
  at(l.cards_in_use).store(0);
  l.groups_last = 0;
  l.host_window = 0;
  l.channel_table = {};
  l.server_created = 0;
  for (auto& p : l.thread_priority) p = 4;
  l.fast_record_window = l.fast_record_message = 0;
  l.audio_preview_on = 0;
  l.audio_preview_card = l.audio_preview_channel = 0;
  l.net_channels = {};
  for (auto& t : l.tick_read_ns) t.store(0);
  l.poll_origin_ns.store(0);
  l.poll_end_ns.store(0);
}

namespace {
// Stops the polling thread at process exit when nobody called UnInitMem. Made
// at the first start, after the clock and the other objects the thread uses,
// so it is destroyed before them.
struct ExitStop {
  ~ExitStop() { stop_polling(); }
};
}  // namespace

bool tick_since_last_read(int n) {
  constexpr int64_t kSlotNs = 10'000'000;  // a card's share of a pass: 10 ms
  Library& l = lib();
  const int64_t now = now_ns();
  const int64_t last = l.tick_read_ns[size_t(n)].exchange(now);
  const int64_t origin = l.poll_origin_ns.load();
  if (origin == 0) return false;  // the thread never ran
  const int64_t end = l.poll_end_ns.load();
  const int64_t until = end != 0 && end < now ? end : now;
  const int in_use = at(l.cards_in_use).load();
  for (int k = 0; k < in_use && k < kCards; ++k) {
    CardGroup& c = l.cards[k];
    if (at(c.capture_started).load() == 0 || at(c.kind).load() != kKindEncoderGroup) continue;
    // The first slot of card k (slots k, k + in_use, ...) after both the last
    // read and the card's start.
    const int64_t after = std::max({last, at(c.capture_started_ns).load(), origin - 1});
    int64_t j = (after - origin) / kSlotNs + 1;
    if (after < origin) j = 0;
    j += ((k - j) % in_use + in_use) % in_use;
    if (origin + j * kSlotNs <= until) return true;
  }
  return false;
}

void start_polling() {
  static ExitStop exit_stop;
  Library& l = lib();
  {
    std::lock_guard lk(l.poll_mu);
    l.poll_stop = false;
  }
  l.poll_thread = std::thread(poll_body);
}

void stop_polling() {
  Library& l = lib();
  {
    std::lock_guard lk(l.poll_mu);
    l.poll_stop = true;
  }
  l.poll_cv.notify_all();
  if (l.poll_thread.joinable()) l.poll_thread.join();
}

void stream_read_callback(uint32_t n, uint32_t bytes, const void* block, int32_t, int32_t) {
  Library& l = lib();
  n &= 0xFFFF;
  // Only processors of a group that the last start formed have a card.
  if (n == 0 || (n - 1) / kChannelsPerCard >= at(l.cards_in_use).load()) return;
  const int card = kFirstCard + static_cast<int>((n - 1) / kChannelsPerCard);
  const int channel = static_cast<int>((n - 1) % kChannelsPerCard) + 1;
  l.imports.vid.Fill_Compress_Data(card, channel, static_cast<int>(bytes),
                                   static_cast<const uint8_t*>(block), 0, 1);
}

void refresh_card_descriptions(uint16_t card) {
  Library& l = lib();
  l.imports.vid.Set_Msg_Hanel(l.host_window);
  if (card < 1 || card > kCards) return;
  CardGroup& c = l.cards[card - 1];
  if (at(c.kind).load() != kKindEncoderGroup) return;
  uint32_t standard = 0;
  int32_t b = 0, k = 0, s = 0, h = 0;
  l.imports.enc.GetVideoPara(c.channels[0].ChannelHandle, &standard, &b, &k, &s, &h);
  for (uint16_t ch = 1; ch <= kChannelsPerCard; ++ch) {
    VideoOptionRecord& e = l.channel_table[(card - 1) * kChannelsPerCard + (ch - 1)];
    e = VideoOptionRecord{};
    e.kind = 6;
    e.width = 352;
    e.height = standard == 1 ? 240 : 288;
    for (int net = 1; net <= kTableEntries; ++net)
      if (l.net_channels[net].card == card && l.net_channels[net].channel == ch)
        l.imports.vid.Set_Video_Option(net, e);
  }
}

}  // namespace cardlink
