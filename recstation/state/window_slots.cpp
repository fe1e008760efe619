/*
 * Keeps window handles in independent atomic slots, so one thread can replace a handle while
 * another posts to it without a lock. Slot numbers are range-checked in get and set, and the other
 * methods go through get, where 0 means no window.
 */
#include "recstation/state/window_slots.h"

namespace rec {

plat::Hwnd ProgramWindowSlots::get(int slot) const {
  if (slot < 0 || slot >= kProgramSlots) return 0;
  return h_[size_t(slot)].load();
}

void ProgramWindowSlots::set(int slot, plat::Hwnd h) {
  if (slot < 0 || slot >= kProgramSlots) return;
  h_[size_t(slot)].store(h);
}

bool ProgramWindowSlots::live(int slot) const {
  const plat::Hwnd h = get(slot);
  return h != 0 && plat::is_window(h);
}

bool ProgramWindowSlots::post_if_live(int slot, uint32_t message, plat::WParam w,
                                      plat::LParam l) const {
  // Read once, so the handle tested is the one posted to, even if set changes the slot in between.
  const plat::Hwnd h = get(slot);
  if (h == 0 || !plat::is_window(h)) return false;
  return plat::post_message(h, message, w, l);
}

bool ProgramWindowSlots::post_untested(int slot, uint32_t message, plat::WParam w,
                                       plat::LParam l) const {
  const plat::Hwnd h = get(slot);
  // Handle 0 would queue a thread message on the caller: nothing to post to.
  if (h == 0) return false;
  return plat::post_message(h, message, w, l);
}

}  // namespace rec
