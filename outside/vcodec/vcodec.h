// Installable video codecs: a small layer in the manner of the platform's
// installable-compressor interface, over libavcodec. It compresses I420 or
// 16-bit RGB pictures to MPEG-4 V2 ("mp42") and decompresses "mp42" and the
// encoder card's own MPEG-4 Part 2 coding ("wpkz", also under the usual
// MPEG-4 FOURCCs) to RGB or I420. The video server compresses through it and
// the remote client decompresses through it.
//
// A handle belongs to one thread at a time; different handles may be used on
// different threads at once.
#pragma once
#include <cstdint>

namespace vcodec {

constexpr uint32_t mkfourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}

constexpr uint32_t ICTYPE_VIDEO = mkfourcc('v', 'i', 'd', 'c');
constexpr uint32_t FOURCC_MP42 = mkfourcc('m', 'p', '4', '2');
constexpr uint32_t FOURCC_WPKZ = mkfourcc('w', 'p', 'k', 'z');
constexpr uint32_t FOURCC_I420 = mkfourcc('I', '4', '2', '0');
constexpr uint32_t BI_RGB = 0;

// Open modes.
constexpr uint32_t ICMODE_COMPRESS = 1;
constexpr uint32_t ICMODE_DECOMPRESS = 2;
constexpr uint32_t ICMODE_FASTDECOMPRESS = 3;
constexpr uint32_t ICMODE_QUERY = 4;
constexpr uint32_t ICMODE_FASTCOMPRESS = 5;

// Results.
constexpr long ICERR_OK = 0;
constexpr long ICERR_UNSUPPORTED = -1;
constexpr long ICERR_BADFORMAT = -2;
constexpr long ICERR_MEMORY = -3;
constexpr long ICERR_INTERNAL = -4;
constexpr long ICERR_BADSIZE = -9;
constexpr long ICERR_BADPARAM = -16;
constexpr long ICERR_ERROR = -100;

// Flags.
constexpr uint32_t ICCOMPRESS_KEYFRAME = 0x00000001;  // in: force a key picture
constexpr uint32_t AVIIF_KEYFRAME = 0x00000010;       // out: the picture is a key picture
constexpr uint32_t ICDECOMPRESS_NOTKEYFRAME = 0x08000000;
// A flag of this layer's own: a picture whose data is damaged, which the
// decoder would hide by guessing what is missing, is an error (ICERR_ERROR)
// instead of a guessed picture. For a check of a recording, not for showing.
constexpr uint32_t ICDECOMPRESS_STRICT = 0x00010000;
constexpr uint32_t ICMF_COMPVARS_VALID = 0x00000001;

// The 40-byte bitmap info header. For RGB a positive height means the rows
// are stored bottom-up, as the platform stores bitmaps.
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct Codec;
using Hic = Codec*;

// Opens a codec for (type "vidc", handler FOURCC, mode); nullptr when no codec
// handles that FOURCC in that direction. Case of the FOURCC does not matter.
Hic ICOpen(uint32_t type, uint32_t handler, uint32_t mode);
long ICClose(Hic h);

// Compression settings taken at the next ICCompressBegin: key-picture
// interval (pictures, at least 1), data rate (kbit/s, 0 the codec's default)
// and quality (0..10000, 0 the codec's default).
long ICSetCompressSettings(Hic h, int key_interval, int data_rate_kbit, int quality);

// ICERR_OK when the codec compresses `in` (I420, or 16-bit RGB 5-5-5 of even
// size) to `out` (compression mp42, same size).
long ICCompressQuery(Hic h, const BitmapInfoHeader* in, const BitmapInfoHeader* out);
long ICCompressBegin(Hic h, const BitmapInfoHeader* in, const BitmapInfoHeader* out);
// Compresses one picture of in->biWidth x in->biHeight into out_data (at most
// out_capacity bytes). out->biSizeImage receives the size; *out_flags
// AVIIF_KEYFRAME for a key picture.
long ICCompress(Hic h, uint32_t flags, BitmapInfoHeader* out, void* out_data, uint32_t out_capacity,
                const BitmapInfoHeader* in, const void* in_data, uint32_t* out_flags);
long ICCompressEnd(Hic h);

// Decompression: `in` names the coding (mp42 or MPEG-4 Part 2) and the size;
// `out` is BI_RGB with 16 (5-5-5), 24 or 32 bits, or I420, of the same size.
long ICDecompressQuery(Hic h, const BitmapInfoHeader* in, const BitmapInfoHeader* out);
long ICDecompressBegin(Hic h, const BitmapInfoHeader* in, const BitmapInfoHeader* out);
// in->biSizeImage is the length of in_data. The picture goes to out_data
// (out->biSizeImage bytes, or the size the format needs when that is 0).
long ICDecompress(Hic h, uint32_t flags, const BitmapInfoHeader* in, const void* in_data,
                  const BitmapInfoHeader* out, void* out_data);
long ICDecompressEnd(Hic h);

// Bytes of a picture in format f (0 when the format is not one this layer
// produces or takes).
uint32_t image_size(const BitmapInfoHeader& f);

// The compressor-variables record of sequence compression.
struct CompVars {
  int32_t cbSize = sizeof(CompVars);
  uint32_t dwFlags = 0;
  Hic hic = nullptr;
  uint32_t fccType = ICTYPE_VIDEO;
  uint32_t fccHandler = FOURCC_MP42;
  const BitmapInfoHeader* lpbiIn = nullptr;
  BitmapInfoHeader* lpbiOut = nullptr;
  void* lpBitsOut = nullptr;   // owned by the sequence
  void* lpBitsPrev = nullptr;  // unused
  int32_t lFrame = 0;
  int32_t lKey = 0;       // key-picture interval
  int32_t lDataRate = 0;  // kbit/s
  int32_t lQ = 0;         // quality, 0..10000
  int32_t lKeyCount = 0;
  void* lpState = nullptr;  // not handed to the codec
  int32_t cbState = 0;
  uint32_t out_capacity = 0;
};

// Starts a sequence on pc->hic with the input format; false on failure.
bool ICSeqCompressFrameStart(CompVars* pc, const BitmapInfoHeader* in);
// Compresses the next picture; returns the data (valid until the next call)
// or nullptr. *key tells whether it is a key picture, *size its length.
const void* ICSeqCompressFrame(CompVars* pc, uint32_t flags, const void* bits, bool* key, int32_t* size);
void ICSeqCompressFrameEnd(CompVars* pc);
// Ends a sequence that was started and releases its data.
void ICCompressorFree(CompVars* pc);

}  // namespace vcodec
