/*
 * Builds the video option records and channel titles a test gives the server, and counts its
 * occupied client slots.
 */
#include "vidhost/testing/server_setup.h"

#include <mutex>

#include "vidhost/vidhost_app.h"

namespace vidhosttest {

std::vector<VideoOptionRecord> card_records(uint8_t kind) {
  std::vector<VideoOptionRecord> r(16);
  for (auto& x : r) {
    x = VideoOptionRecord{};
    x.kind = kind;
    x.width = 352;
    x.height = 288;
  }
  return r;
}

void name_card_one_channels(const char* const (&titles)[4]) {
  for (int n = 1; n <= 4; ++n) Set_NetServer_Option(n, 1, n, titles[n - 1]);
}

int slots_in_use(bool live_only) {
  int n = 0;
  for (auto& s : vidhost::app().slots) {
    // Slots are locked one at a time, so the count is no snapshot of a single instant.
    std::lock_guard lk(s.mu);
    n += (s.in_use && (s.alive || !live_only)) ? 1 : 0;
  }
  return n;
}

}  // namespace vidhosttest
