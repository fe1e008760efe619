// Checks and record look-ups shared by the operation files (capture,
// recording, motion, on-screen text): the same card and channel tests as every
// other operation, made under the library's mutex.
#pragma once
#include <atomic>
#include <mutex>

#include "cardlink/library.h"

namespace cardlink::ops {

template <class T>
std::atomic_ref<T> at(T& v) {
  return std::atomic_ref<T>(v);
}

using Lock = std::lock_guard<std::mutex>;

// A card is valid when it lies among the records the last start handed out
// and one of its channels was opened.
inline bool card_ok(Library& l, uint16_t card) {
  return card >= 1 && card <= at(l.cards_in_use).load() && l.cards[card - 1].present != 0;
}
inline bool channel_ok(uint16_t channel) { return channel >= 1 && channel <= kChannelsPerCard; }
inline bool both_ok(Library& l, uint16_t card, uint16_t channel) {
  return card_ok(l, card) && channel_ok(channel);
}
inline CardGroup& card_of(Library& l, uint16_t card) { return l.cards[card - 1]; }
inline ChannelBlock& block_of(Library& l, uint16_t card, uint16_t channel) {
  return l.cards[card - 1].channels[channel - 1];
}

}  // namespace cardlink::ops

// Card and channel valid, else `invalid` (locks the library for the rest of
// the operation).
#define CARDLINK_CHECK_BOTH(invalid)              \
  ::cardlink::Library& l = ::cardlink::lib();     \
  ::cardlink::ops::Lock lk(l.mu);                 \
  if (!::cardlink::ops::both_ok(l, card, channel)) return invalid
#define CARDLINK_CHECK_CARD(invalid)           \
  ::cardlink::Library& l = ::cardlink::lib();  \
  ::cardlink::ops::Lock lk(l.mu);              \
  if (!::cardlink::ops::card_ok(l, card)) return invalid
