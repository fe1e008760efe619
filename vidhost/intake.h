// Picture intake and recompression: the encoder card's chunk runs kept per
// channel in its picture buffer (the latest key picture and up to 24 pictures
// after it) and handed to each viewer's frame buffer; raw pictures and the
// kinds 1 and 2 host pictures compressed to MPEG-4 V2 ("mp42") per viewer,
// at most two pictures ahead of its sending.
//
// Locks: the picture buffers and their PictureBufferInfo are written and
// read only under the application's mutex; a viewer's frame buffers, counts
// and compressor only under its slot's mutex. A thread takes a slot's mutex
// before, never while holding, the application's mutex.
#pragma once
#include <cstdint>

#include "vidhost/vidhost_app.h"

namespace vcodec {
struct Codec;
}

namespace vidhost {

// Geometry of a channel picture buffer: the key picture at 0 (its region
// 114,688 bytes), picture n (1..24) at 75,776 + n x 38,912 (38,912 bytes).
constexpr int kPicturesPerSequence = 25;
constexpr uint32_t kKeyRegionSize = 114688;
constexpr uint32_t kPictureRegionSize = 38912;
constexpr uint32_t picture_offset(int n) { return n == 0 ? 0u : 75776u + uint32_t(n) * kPictureRegionSize; }
constexpr uint32_t picture_region(int n) { return n == 0 ? kKeyRegionSize : kPictureRegionSize; }
static_assert(picture_offset(24) + kPictureRegionSize <= kChannelPictureBufferSize);
static_assert(kKeyRegionSize <= picture_offset(1));

// A raw CIF picture: I420 352 x 288.
constexpr uint32_t kRawCifFrameSize = 152064;

namespace intake {

// The bodies of the three intake exports.
void fill_compress_data(int card, int channel, int count, const uint8_t* block, int stream_kind);
void fill_bit_data(int card, int channel, int count, const uint8_t* picture);
int do_server_thread(int card, int channel);

// Puts the next stored card picture into the slot's frame buffer 0: 0 (a
// picture was put, or there is nothing new), -1 (channel not enabled or the
// picture too large). The caller holds the slot's mutex.
int fetch_card_frame(ClientSlot& s, int c);

// Appends speech to the slot's AudioRing, whole 10-byte frames when it runs
// short of room: 0, or -4 when fewer than 11 bytes are free.
int queue_speech(ClientSlot& s, const uint8_t* bytes, uint32_t length);

// Compresses a picture for the slot into its next frame buffer: 0, -1 channel
// not enabled, -2 compression failed, -4 result too large.
int compress_picture(ClientSlot& s, const uint8_t* picture);
int compress_own_frame(ClientSlot& s);

// Ends the slot's compressor sequence (the compressor stays open).
void release_compressor(ClientSlot& s);
// Opens the slot's MPEG-4 V2 ("mp42") compressor, in fast-compression mode,
// at start-up; false when no such compressor is installed.
bool open_compressor(ClientSlot& s);
// Ends the sequence and closes the compressor (library end).
void close_compressor(ClientSlot& s);
// How compressors are opened (the installable-codec layer's ICOpen); tests
// put in one that finds none. nullptr restores the codec layer's.
using CompressorOpener = vcodec::Codec* (*)(uint32_t type, uint32_t handler, uint32_t mode);
void set_compressor_opener(CompressorOpener f);

// The compressor settings a channel request leads to, from the client's
// codec-state block: its data rate (the double at bytes 8..16, in kbit/s),
// quality (0..100) and key interval, each clamped to what the compressor
// takes. Nothing else of the block reaches the compressor.
struct CompressorSettings {
  int key_interval = 8;
  int data_rate_kbit = 1600;
  int quality = 0;  // 0..10000, 0 the compressor's default
};
CompressorSettings settings_from_request(const ClientSlot& s);

}  // namespace intake
}  // namespace vidhost
