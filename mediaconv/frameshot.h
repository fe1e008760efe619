// Frameshot: writes one frame of a recording (AVI) as a 24-bit BMP file,
// decompressing it through the installable codec for the stream's coding.
// Fill frames (empty picture chunks) show the picture before them; a frame
// that is not a key picture is decoded from the key picture before it.
#pragma once
#include <cstdint>

#define FRAMESHOT_API extern "C" __attribute__((visibility("default")))

// TRUE (1) when the BMP holds frame `frame` of the recording; FALSE (0)
// otherwise, leaving the BMP file on disk empty. No message is shown.
FRAMESHOT_API int32_t Frameshot(const char* avi_file, const char* bmp_file, int32_t frame);
