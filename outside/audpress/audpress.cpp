// Packing with zlib's raw deflate (no zlib or gzip wrapper: the packed bytes
// are the deflate stream alone).
#include "outside/audpress/audpress.h"

#include <zlib.h>

#include <cstring>

namespace {

// A null source is accepted only with a length of zero. The destination and its length are needed
// even when there is nothing to pack.
bool args_ok(const void* source, uint32_t source_len, void* dest, const uint32_t* dest_len) {
  if (dest_len == nullptr || dest == nullptr) return false;
  if (source == nullptr && source_len != 0) return false;
  return true;
}

}  // namespace

AUDPRESS_API int CompressData(const void* source, uint32_t source_len, void* dest, uint32_t* dest_len) {
  if (!args_ok(source, source_len, dest, dest_len)) return 0;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Negative window bits select the raw stream, and 15 means a 32 KB window. DecompressData has to
  // open its stream with the same value.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  static const unsigned char empty = 0;
  z.next_in = const_cast<Bytef*>(source_len ? static_cast<const Bytef*>(source) : &empty);
  z.avail_in = source_len;
  z.next_out = static_cast<Bytef*>(dest);
  z.avail_out = *dest_len;
  // All input and room are given at once, so only Z_STREAM_END means the whole output fitted.
  const int rc = deflate(&z, Z_FINISH);
  const uint32_t produced = uint32_t(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return 0;
  *dest_len = produced;
  return 1;
}

AUDPRESS_API int DecompressData(const void* source, uint32_t source_len, void* dest, uint32_t* dest_len) {
  // Even empty data packs to a few bytes, so an empty source cannot be a complete stream.
  if (!args_ok(source, source_len, dest, dest_len) || source_len == 0) return 0;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
  z.avail_in = source_len;
  z.next_out = static_cast<Bytef*>(dest);
  z.avail_out = *dest_len;
  const int rc = inflate(&z, Z_FINISH);
  const uint32_t produced = uint32_t(z.total_out);
  inflateEnd(&z);
  // On failure dest may already hold part of the output, while *dest_len still has the capacity.
  if (rc != Z_STREAM_END) return 0;
  *dest_len = produced;
  return 1;
}
