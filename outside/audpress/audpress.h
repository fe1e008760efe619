// Audpress, the packing library: lossless packing of byte blocks (raw
// deflate). Both calls take the source, its length, the destination and, in
// *dest_len, the destination's capacity; on success *dest_len is set to the
// bytes written. Nothing is ever written past the capacity. The result is
// non-zero on success and 0 on failure (bad arguments, the output does not fit
// the capacity, or the packed bytes are damaged or incomplete).
#pragma once
#include <cstdint>

#define AUDPRESS_API extern "C" __attribute__((visibility("default")))

AUDPRESS_API int CompressData(const void* source, uint32_t source_len, void* dest, uint32_t* dest_len);
AUDPRESS_API int DecompressData(const void* source, uint32_t source_len, void* dest, uint32_t* dest_len);
