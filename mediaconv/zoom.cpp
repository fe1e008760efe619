// Zoom: pixel widening, the kit's image headers and zoom, and the BMP file
// form of the same.
#include "mediaconv/zoom.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "outside/bilinearM6/bilinear_kit.h"
#include "platform/files.h"
#include "platform/msgbox.h"

namespace {

constexpr const char* kTooSmall = "目标图像尺寸不可比源图像小!";
constexpr const char* kSrcHeader = "iplCreateImageHeader SrcImage error!";
constexpr const char* kDstHeader = "iplCreateImageHeader DstImage error!";
constexpr const char* kDstPixels = "DstImage iplAllocateImage error!";
constexpr const char* kNotFound = "File not found!";
constexpr const char* kNot16Bit = "该位图不是16位增强色图";
constexpr const char* kCannotCreate = "File can not create!";
constexpr const char* kCaptionZh = "错误";
constexpr const char* kCaptionEn = "error";

void tell(const char* text, const char* caption) { plat::message_box(text, caption, plat::MB_OK); }

IplImage* header_for(int width, int height) {
  return iplCreateImageHeader(3, 0, IPL_DEPTH_8U, "RGB", "BGR", IPL_DATA_ORDER_PIXEL, IPL_ORIGIN_BL,
                              IPL_ALIGN_4BYTES, width, height, nullptr, nullptr, nullptr, nullptr);
}

bool destination_too_small(int32_t sw, int32_t sh, int32_t dw, int32_t dh) { return dw < sw || dh < sh; }

// The zoom itself; false when it was refused (the message was shown and the
// destination left untouched).
bool zoom_pictures(const void* src, void* work, int32_t sw, int32_t sh, void* dst, int32_t dw, int32_t dh) {
  if (destination_too_small(sw, sh, dw, dh)) {
    tell(kTooSmall, kCaptionZh);
    return false;
  }
  // The work picture's header first: it refuses sizes that are not positive
  // or whose pictures would not fit 32-bit sizes, before any pixel is touched.
  IplImage* from = src != nullptr && work != nullptr ? header_for(sw, sh) : nullptr;
  if (from == nullptr) {
    tell(kSrcHeader, kCaptionZh);
    return false;
  }
  const int64_t src_row = zoomlib::row_bytes(sw, 16);
  const int64_t work_row = zoomlib::row_bytes(sw, 24);
  const auto* s = static_cast<const uint8_t*>(src);
  auto* w = static_cast<uint8_t*>(work);
  for (int64_t y = 0; y < sh; ++y) {
    const uint8_t* in = s + y * src_row;
    uint8_t* out = w + y * work_row;
    for (int64_t x = 0; x < sw; ++x)
      zoomlib::widen_pixel(uint16_t(in[2 * x] | (in[2 * x + 1] << 8)), out + 3 * x);
    std::memset(out + 3 * int64_t(sw), 0, size_t(work_row - 3 * int64_t(sw)));
  }

  IplImage* to = header_for(dw, dh);
  if (to == nullptr) {
    tell(kDstHeader, kCaptionZh);
    iplDeallocate(from, IPL_IMAGE_HEADER);
    return false;
  }
  if (dst == nullptr) {
    tell(kDstPixels, kCaptionEn);
    iplDeallocate(from, IPL_IMAGE_HEADER);
    iplDeallocate(to, IPL_IMAGE_HEADER);
    return false;
  }
  from->imageData = static_cast<char*>(work);
  to->imageData = static_cast<char*>(dst);
  iplZoom(from, to, dw, sw, dh, sh, IPL_INTER_LINEAR);
  from->imageData = nullptr;
  to->imageData = nullptr;
  iplDeallocate(from, IPL_IMAGE_HEADER);
  iplDeallocate(to, IPL_IMAGE_HEADER);
  return true;
}

uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr size_t kHeaders = 54;  // file header 14 + information header 40
constexpr int64_t kLargest = INT_MAX - int64_t(kHeaders);

}  // namespace

ZOOM_API void Zoom(const void* src, void* work, int32_t sw, int32_t sh, void* dst, int32_t dw, int32_t dh) {
  zoom_pictures(src, work, sw, sh, dst, dw, dh);
}

ZOOM_API uint8_t SaveZoom(const char* src_file, const char* dst_file, int32_t dw, int32_t dh) {
  if (src_file == nullptr || dst_file == nullptr) {
    tell(kNotFound, kCaptionEn);
    return 0;
  }
  auto in = plat::File::open(src_file, plat::File::Mode::Read);
  if (!in) {
    tell(kNotFound, kCaptionEn);
    return 0;
  }
  uint8_t head[kHeaders];
  if (in->pread(head, kHeaders, 0) != int64_t(kHeaders)) {
    tell(kNot16Bit, kCaptionEn);
    return 0;
  }
  const uint8_t* info = head + 14;
  const int32_t sw = int32_t(rd32(info + 4));
  const int32_t sh = int32_t(rd32(info + 8));
  const uint16_t bits = rd16(info + 14);
  const uint32_t compression = rd32(info + 16);
  // Only what this reader handles: 16 bits per pixel, plain pixels (no colour
  // masks) right after the headers, bottom row first (positive height), and
  // a size that is positive and fits 32-bit sizes.
  if (bits != 16 || compression != 0 || sw <= 0 || sh <= 0) {
    tell(kNot16Bit, kCaptionEn);
    return 0;
  }
  const int64_t src_bytes = zoomlib::row_bytes(sw, 16) * sh;
  if (src_bytes > kLargest || in->size() < int64_t(kHeaders) + src_bytes) {
    tell(kNot16Bit, kCaptionEn);
    return 0;
  }
  if (destination_too_small(sw, sh, dw, dh)) {
    tell(kTooSmall, kCaptionZh);
    return 0;
  }
  const int64_t work_bytes = zoomlib::row_bytes(sw, 24) * sh;
  if (work_bytes > kLargest) {
    tell(kSrcHeader, kCaptionZh);
    return 0;
  }
  const int64_t dst_bytes = zoomlib::row_bytes(dw, 24) * dh;
  if (dst_bytes > kLargest) {
    tell(kDstHeader, kCaptionZh);
    return 0;
  }

  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size_t(src_bytes)]);
  if (!pixels) {
    tell(kSrcHeader, kCaptionZh);
    return 0;
  }
  if (in->pread(pixels.get(), size_t(src_bytes), kHeaders) != src_bytes) {
    tell(kNot16Bit, kCaptionEn);
    return 0;
  }
  in->close();

  // The copies of the headers: 24 bits, the new size; the rest as read.
  uint8_t out_head[kHeaders];
  std::memcpy(out_head, head, kHeaders);
  uint8_t* out_info = out_head + 14;
  wr32(out_info + 4, uint32_t(dw));
  wr32(out_info + 8, uint32_t(dh));
  wr16(out_info + 14, 24);
  wr32(out_info + 20, uint32_t(dst_bytes));
  wr32(out_head + 2, uint32_t(dst_bytes) + uint32_t(kHeaders));

  // Cleared: the zoom fills the pixels, the row padding is written as zeros.
  std::unique_ptr<uint8_t[]> dst(new (std::nothrow) uint8_t[size_t(dst_bytes)]());
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[size_t(work_bytes)]);
  if (!work) {
    tell(kSrcHeader, kCaptionZh);
    return 0;
  }
  if (!zoom_pictures(pixels.get(), work.get(), sw, sh, dst.get(), dw, dh)) return 0;
  work.reset();
  pixels.reset();

  auto out = plat::File::open(dst_file, plat::File::Mode::CreateAlways);
  if (!out) {
    tell(kCannotCreate, kCaptionEn);
    return 0;
  }
  if (out->write(out_head, kHeaders) != int64_t(kHeaders) ||
      out->write(dst.get(), size_t(dst_bytes)) != dst_bytes) {
    // Nothing half-written stays behind.
    out->close();
    plat::delete_file(dst_file);
    tell(kCannotCreate, kCaptionEn);
    return 0;
  }
  out->close();
  return 1;
}
