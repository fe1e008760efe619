// The imaging kit "bilinearM6": image headers and a bilinear zoom, in the
// manner of the image-processing library the Zoom library calls. Only what
// Zoom uses is here: 8-bit unsigned, pixel-interleaved images whose pixel
// data belongs to the caller.
//
// The zoom is our own fixed-point bilinear resampler: each destination pixel
// centre maps to a source position in 1/65,536 of a pixel, the neighbours are
// weighted in the same steps and the result is rounded to the nearest value. A
// destination of the source's size is an exact copy.
#pragma once
#include <cstdint>

#define BILINEARM6_API extern "C" __attribute__((visibility("default")))

constexpr int IPL_DEPTH_8U = 8;
constexpr int IPL_DATA_ORDER_PIXEL = 0;
constexpr int IPL_ORIGIN_TL = 0;
constexpr int IPL_ORIGIN_BL = 1;
constexpr int IPL_ALIGN_4BYTES = 4;
constexpr int IPL_INTER_NN = 0;
constexpr int IPL_INTER_LINEAR = 1;
constexpr int IPL_IMAGE_HEADER = 1;

// What the kit knows of one image.
struct IplImage {
  int nSize;           // bytes of this record
  int nChannels;       // 1 to 4
  int alphaChannel;    // 0: none
  int depth;           // IPL_DEPTH_8U
  char colorModel[4];  // "RGB"
  char channelSeq[4];  // "BGR"
  int dataOrder;       // IPL_DATA_ORDER_PIXEL
  int origin;          // IPL_ORIGIN_TL or IPL_ORIGIN_BL
  int align;           // row alignment in bytes
  int width;
  int height;
  void* roi;           // not supported: must be null
  void* maskROI;       // not supported: must be null
  void* imageId;
  void* tileInfo;      // not supported: must be null
  int imageSize;       // widthStep x height
  char* imageData;     // the caller's pixels
  int widthStep;       // bytes per row, padded to align
};

// A header for an image of these properties, or null when they are not ones
// the kit handles (size not positive, rows or image larger than 2^31 - 1
// bytes, a depth other than 8 bits, an alpha channel, a region, a tile).
BILINEARM6_API IplImage* iplCreateImageHeader(int nChannels, int alphaChannel, int depth, const char* colorModel,
                                              const char* channelSeq, int dataOrder, int origin, int align,
                                              int width, int height, void* roi, void* maskROI, void* imageId,
                                              void* tileInfo);
// Enlarges src into dst by xDst/xSrc across and yDst/ySrc down with bilinear
// interpolation (IPL_INTER_LINEAR; other modes take the nearest pixel). The
// destination area is dst's size, clipped to the source size times the
// factors. Does nothing when an argument is unusable.
BILINEARM6_API void iplZoom(const IplImage* src, IplImage* dst, int xDst, int xSrc, int yDst, int ySrc,
                            int interpolate);
// IPL_IMAGE_HEADER frees the header; the pixel data is the caller's.
BILINEARM6_API void iplDeallocate(IplImage* image, int flag);
