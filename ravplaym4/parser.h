// Opening a container file or stream, and reading it block by block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ravplaym4/player_port.h"

namespace ravplay {

// CheckHead: the tests and set-up that both opens run on the 40-byte head
// held in the port. Returns 0 or the error code of the first failing test.
int32_t check_head(PlayerPort& p);

// Rav_PlayM4_OpenFile's steps after the port check; a failure closes the
// port again and leaves the error in its slot.
bool open_file(PlayerPort& p, const char* name);
// Rav_PlayM4_OpenStream's steps.
bool open_stream(PlayerPort& p, const char* head, uint32_t head_length, uint32_t source_size);
// Closes an open port (file or stream): frees what the head check made,
// destroys the decoder, releases the timer service, closes the file or the
// ring. Nothing happens on a closed port.
void close_port(PlayerPort& p);

// The block reader: the next block head into p.block_head (biased fields
// made plain, frame number and time relative to the base). False when no
// block can be had: the end of a file, or a stop on the read thread.
bool read_block_head(PlayerPort& p);
// Reads n bytes of the current block into dest (null: the bytes are passed
// over). False at the end of a file, and whenever the port is stopping.
bool read_sub_block_bytes(PlayerPort& p, void* dest, size_t n);
// Fills the whole window again from the file or the stream (after a seek).
size_t refill_whole_window(PlayerPort& p);

// One sub-block of the current block: its head and its payload, copied to
// the capture copy while that runs. Sound goes into p.sound_payload; video
// is appended to p.video_subs while fewer than the block's type needs are
// held there (and only when the head declares video); any other payload is
// passed over. p.video_subs_count counts every video sub-block of the block.
enum class SubBlockRead {
  Sound,      // payload in p.sound_payload
  Video,      // appended to p.video_subs
  Passed,     // a video sub-block read past (beyond the type's need, or no video declared)
  Abandon,    // bad type or length: the rest of the block is left to resynchronisation
  Failed,     // the read failed (end of file, stop)
};
SubBlockRead read_sub_block(PlayerPort& p, mzq4::PlayM4SubBlockHead& head);
// Empties the collected video sub-blocks before a new block.
void clear_video_subs(PlayerPort& p);

// The capture copy.
bool start_capture(PlayerPort& p, const char* name);
void stop_capture(PlayerPort& p);
// Called for each block that is read for playing or seeking, right after its
// head: a key block sets the capture flag; while it is set the block is
// gathered, head first with its biased fields stored again. In a file each
// block goes into the copy once, in file order, whatever the seeks did: a
// block already copied is not copied again, and blocks that a seek passed
// over are copied from the file before this one.
void capture_block_begin(PlayerPort& p);
void capture_bytes(PlayerPort& p, const void* data, size_t n);
// The end of the block: a whole block (also one abandoned for a bad
// sub-block, as it was read) goes into the copy; one cut short by the end
// of the data or a stop does not.
void capture_block_end(PlayerPort& p, bool whole);
// Ends the current block's capture when it leaves scope, whole only when
// marked so; nothing happens while an abandoned read thread unwinds.
struct CaptureScope {
  explicit CaptureScope(PlayerPort& port) : p(port) { capture_block_begin(p); }
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  PlayerPort& p;
  bool whole = false;
};

// Reads of the port's file. On a read thread the caller's read function
// fills the thread's own buffer; when Stop has given up on the thread in
// the meantime, ReadAbandoned is thrown and the thread ends without
// touching the port.
struct ReadAbandoned {};
size_t call_read(PlayerPort& p, PLAYM4_HANDLE file, void* dest, size_t n);
// Throws ReadAbandoned on a read thread that Stop gave up on (after calls
// into the caller's callbacks).
void check_abandoned();
// The read thread running on this thread (null elsewhere).
void set_current_read_thread(ReadThread* t);

// The end of the file was met by a refill.
void report_end(PlayerPort& p);

// File position helpers over the port's seek function (64-bit offsets).
bool seek_to(PlayerPort& p, uint64_t offset);

}  // namespace ravplay
