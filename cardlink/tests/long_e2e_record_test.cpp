// The full recording case end to end on the simulated cards: twenty seconds
// with five seconds of pre-record, cut, and the file against the frame count
// UnRecord_Video gives and against ffprobe.
#include "cardlink/tests/e2e_support.h"

namespace {

class CardlinkLongE2E : public carde2e::CardE2E {};

TEST_F(CardlinkLongE2E, TwentySecondsWithPrerecord) {
  record_and_check("C:\\Rec\\long.avi", 5, 20);
}

}  // namespace
