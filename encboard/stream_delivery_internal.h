// What the service thread and the exports share of the stream delivery.
#pragma once
#include "encboard/processor_record.h"
#include "encboard/stream_recorder.h"

namespace encboard {

// The block of a running processor for a caller's thread: holds the
// processor's lifecycle mutex so that no restart or tear-down destroys the
// block meanwhile. block() is nullptr when the processor is not running (also
// while a restart is under way: the caller does not wait for it).
class BlockAccess {
 public:
  explicit BlockAccess(ProcessorRecord& rec);
  ~BlockAccess();
  BlockAccess(const BlockAccess&) = delete;
  BlockAccess& operator=(const BlockAccess&) = delete;
  DspSharedBlock* block() const { return block_; }

 private:
  ProcessorRecord& rec_;
  bool locked_ = false;
  DspSharedBlock* block_ = nullptr;
};

// True while a caller waits in BlockAccess; the service thread then lets the
// lifecycle mutex go between its waits.
bool readers_waiting(const ProcessorRecord& rec);

// Takes one pending motion event off; returns the count before (0: none).
int take_pending_motion(ProcessorRecord& rec);
void give_back_motion(ProcessorRecord& rec);
int pending_motion(const ProcessorRecord& rec);

void set_stream_callback(StreamReadCallback cb);

}  // namespace encboard
