// The processor's service thread (DspServiceThread): waits for the
// processor's data notices, restarts the processor when it falls silent for
// the silence time, and hands each notice to the stream delivery
// (stream_delivery.h): burnt-in text, detect answers, motion notices, the
// video and speech rings, the stream recorder and the window notices.
//
// While a restart has destroyed the processor's block the thread touches no
// block word; it takes up the new block as soon as a restart (its own or one
// on another thread) has created it.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace encboard {

struct ProcessorRecord;

// Test observer: called on the service thread after each data notice has
// been delivered, with the lifecycle mutex held (no restart can replace the
// block meanwhile) and the pass's local time.
using DataNoticeHandler = void (*)(ProcessorRecord& rec, const plat::LocalTime& now);
void set_data_notice_handler(DataNoticeHandler h);

// Creates the thread, running at once, and waits until it has its identifier.
// Gives the processor's recorder the registered stream callback.
void start_service_thread(ProcessorRecord& rec);
// Asks the thread to stop and joins it (never kills it).
void stop_service_thread(ProcessorRecord& rec);

// Number of data notices the thread of processor i has taken since its start.
uint64_t service_notices(int processor);

}  // namespace encboard
