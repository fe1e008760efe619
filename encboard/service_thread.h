// The processor's service thread (DspServiceThread): waits for the
// processor's notices, restarts the processor when it falls silent, and hands
// each data notice to the stream delivery.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace encboard {

struct ProcessorRecord;

// Called on the service thread for every data notice, with the lifecycle
// mutex held (no restart can replace the block meanwhile) and the pass's
// local time. The stream delivery installs it; without it notices are only
// counted.
using DataNoticeHandler = void (*)(ProcessorRecord& rec, const plat::LocalTime& now);
void set_data_notice_handler(DataNoticeHandler h);

// Creates the thread, running at once, and waits until it has its identifier.
void start_service_thread(ProcessorRecord& rec);
// Asks the thread to stop and joins it (never kills it).
void stop_service_thread(ProcessorRecord& rec);

}  // namespace encboard
