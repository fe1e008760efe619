#include "cardlink/net_handoff.h"

#include <atomic>
#include <cstdio>

#include "cardlink/motion.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace cardlink {
namespace {

template <class T>
std::atomic_ref<T> at(T& v) {
  return std::atomic_ref<T>(v);
}

}  // namespace

int32_t start_net_video_locked(Library& l, uint16_t card, uint16_t channel) {
  CardGroup& c = l.cards[card - 1];
  ChannelBlock& b = c.channels[channel - 1];
  if (b.network_stream_on != 0) return 0;  // a further viewer of a streaming channel
  // A channel that is closed now, or whose processor is being restarted,
  // starts no stream: that is answered, and the channel is not marked as
  // streaming, so that the caller's next try starts it.
  if (const int32_t r = l.imports.enc.StartNetVideoCapture(b.ChannelHandle); r != 0) return r;
  b.network_stream_on = 1;
  // Enable_Audio_Space and Set_Card_Mode have no effect on encoder groups;
  // Listen_Audio sets the listen flag.
  if (c.network_active == 0 && c.listen == 0) c.listen = 1;
  c.network_active = 1;
  refresh_card_descriptions(card);
  return 0;
}

int32_t stop_net_video_locked(Library& l, uint16_t card, uint16_t channel) {
  CardGroup& c = l.cards[card - 1];
  ChannelBlock& b = c.channels[channel - 1];
  if (b.network_stream_on != 0) {
    b.network_stream_on = 0;
    l.imports.enc.StopNetVideoCapture(b.ChannelHandle);
  }
  bool any = false;
  for (const ChannelBlock& o : c.channels) any = any || o.network_stream_on != 0;
  if (!any) c.network_active = 0;  // the listen flag stays set
  return 0;
}

int32_t net_send_locked(Library& l, const TMessage& message, uint16_t card, uint16_t channel) {
  if (message.WParam == 1) return start_net_video_locked(l, card, channel);
  if (message.WParam == 3) {
    // The port operations it runs on card 3 have no effect; they answer
    // whether card 3 is valid.
    const bool card3 = at(l.cards_in_use).load() >= 3 && l.cards[2].present != 0;
    return card3 ? 0 : -1;
  }
  return stop_net_video_locked(l, card, channel);
}

void stream_read_locked(Library& l, const TMessage& message) {
  const uint32_t n = (static_cast<uint32_t>(message.WParam) & 0xFFFF) + 1;
  // A notice from a processor outside the groups of the last start names no
  // card: it is ignored.
  if ((n - 1) / kChannelsPerCard >= at(l.cards_in_use).load()) return;
  const uint16_t card = static_cast<uint16_t>(kFirstCard + (n - 1) / kChannelsPerCard);
  const uint16_t channel = static_cast<uint16_t>((n - 1) % kChannelsPerCard + 1);
  ChannelBlock& b = l.cards[card - 1].channels[channel - 1];
  if (!b.ChannelStreamBuffer) b.ChannelStreamBuffer = std::make_unique<uint8_t[]>(kStreamBufferBytes);
  uint8_t* buffer = b.ChannelStreamBuffer.get();

  uint32_t length = kStreamBufferBytes;
  uint32_t type = 0;
  b.read_result = l.imports.enc.ReadStreamData(b.ChannelHandle, buffer, &length, &type);
  b.read_length = static_cast<int32_t>(length);
  b.stream_type = static_cast<int32_t>(type);
  if (b.read_result < 0) return;
  if (type == 16) motion_test(b, buffer, length < kStreamBufferBytes ? length : kStreamBufferBytes);

  length = kStreamBufferBytes;
  const int32_t r = l.imports.enc.ReadBitStreamData(b.ChannelHandle, buffer, &length);
  b.read_result = r;
  // The board never reports more than the buffer holds; a length beyond it
  // would let the server read past the buffer.
  if (length > kStreamBufferBytes) length = 0;
  b.read_length = static_cast<int32_t>(length);
  l.imports.vid.Fill_Bit_Data(card, channel, static_cast<int>(length), buffer, r, 0);
}

void log_server_creation_failed(int result) {
  const plat::LocalTime t = plat::local_time();
  char line[128];
  std::snprintf(line, sizeof line,
                "[%04d-%02d-%02d %02d:%02d:%02d] Video server not created (result %d)\r\n",
                t.year, t.month, t.day, t.hour, t.minute, t.second, result);
  plat::create_directories(plat::path_parent(kNetServerLog));
  plat::append_file(kNetServerLog, line);
}

}  // namespace cardlink
