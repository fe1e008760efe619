// The eight window slots of the programs the recorder started: the handles
// of the windows that registered with the main window. The slots are also
// read by the alarm notices, which the recording thread may send, so each
// slot is an atomic handle.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "platform/messages.h"

namespace rec {

inline constexpr int kProgramSlots = 8;
enum ProgramSlot : int {
  kSlotTiltpad = 0,
  kSlotTiltpadServer = 1,
  kSlotReeldesk = 2,
  kSlotUnused = 3,
  kSlotVidhostStatus = 4,
  kSlotSirenline = 5,
  kSlotConfigForm = 6,
  kSlotMap = 7,
};

class ProgramWindowSlots {
 public:
  // 0 for a slot outside 0..7.
  plat::Hwnd get(int slot) const;
  void set(int slot, plat::Hwnd h);
  // The slot holds a handle that is a live window.
  bool live(int slot) const;
  // Posts to the slot's window when it is live; false otherwise.
  bool post_if_live(int slot, uint32_t message, plat::WParam w, plat::LParam l) const;
  // Posts to whatever handle the slot holds, live or not.
  bool post_untested(int slot, uint32_t message, plat::WParam w, plat::LParam l) const;

 private:
  std::array<std::atomic<plat::Hwnd>, kProgramSlots> h_{};
};

}  // namespace rec
