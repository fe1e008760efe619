/*
 * Takes compressed pictures through one decoded buffer to a bitmap of the window's size.
 * configure() picks the decompressor and the depth for a stream and has to accept a size before
 * decompress() does anything; a refused size leaves width_ at 0, which also stops compose().
 * compose() reads whatever decoded_ holds, so it can run again after a window resize without a new
 * picture. to_rgb555() stands apart from the class and prepares decoded pictures for compression.
 */
#include "remoteview/media/display.h"

#include <cstring>

#include "mediaconv/zoom.h"
#include "outside/vcodec/vcodec.h"

namespace remoteview {

namespace {

// Folds only a to z in each of the four bytes, so that "mp42" and "MP42" compare equal in
// configure() and do not cause the decompressor to be reopened.
uint32_t upper_fourcc(uint32_t f) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t c = uint8_t(f >> (8 * i));
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
    out |= uint32_t(c) << (8 * i);
  }
  return out;
}

constexpr uint32_t kMP42 = vcodec::mkfourcc('M', 'P', '4', '2');
constexpr uint32_t kWPKZ = vcodec::mkfourcc('W', 'P', 'K', 'Z');

const PictureSize kSizes[5] = {{1, "640 x 480", 640, 480},
                               {2, "384 x 288", 384, 288},
                               {3, "320 x 240", 320, 240},
                               {4, "192 x 144", 192, 144},
                               {5, "160 x 120", 160, 120}};

}  // namespace

const PictureSize* picture_sizes() { return kSizes; }

// Both sides must grow by more than 20 pixels: 320 x 240 goes through Zoom in a 640 x 480 window
// but is stretched in a 340 x 260 one. Pictures 352 wide are stretched at every window size.
bool enlarges(int pw, int ph, int dw, int dh, int depth) {
  // Zoom takes 16-bit pictures only; 24-bit ones are stretched.
  return depth == 16 && dw - pw > 20 && dh - ph > 20 && pw != 352;
}

// Zeroed because compose() may read the buffer before a picture has been decoded into it.
Display::Display() : fourcc_(kMP42), decoded_(new uint8_t[kDecodedBufferSize]) {
  std::memset(decoded_.get(), 0, kDecodedBufferSize);
}

Display::~Display() { close(); }

bool Display::open() {
  close();
  fourcc_ = kMP42;
  hic_ = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, kMP42, vcodec::ICMODE_FASTDECOMPRESS);
  return hic_ != nullptr;
}

void Display::close() {
  if (hic_) {
    if (begun_) vcodec::ICDecompressEnd(hic_);
    vcodec::ICClose(hic_);
  }
  hic_ = nullptr;
  begun_ = false;
}

void Display::configure(uint32_t fourcc, int width, int height, std::string& log, std::string& info) {
  log.clear();
  info.clear();
  restart_ = true;
  const uint32_t up = upper_fourcc(fourcc);
  depth_ = up == kWPKZ ? 24 : 16;
  if (up != fourcc_ || hic_ == nullptr) {
    close();
    fourcc_ = up;
    hic_ = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, up, vcodec::ICMODE_FASTDECOMPRESS);
    if (!hic_) log = "解压缩程序加载错误！";
  }
  // Sizes the decoded buffer cannot hold are refused rather than decoded
  // past its end (three bytes a pixel at most; the area of two 31-bit sides
  // fits 64 bits, three times it need not).
  if (width <= 0 || height <= 0 || int64_t(width) * height > kDecodedBufferSize / 3) {
    width_ = height_ = 0;
    info = "开始解压错误！";
    return;
  }
  width_ = width;
  height_ = height;
  if (restart_ && hic_) {
    vcodec::BitmapInfoHeader in{}, out{};
    in.biWidth = out.biWidth = width;
    in.biHeight = out.biHeight = height;
    in.biBitCount = out.biBitCount = uint16_t(depth_);
    in.biCompression = up;
    // The limit above, 589824 pixels, keeps this product well inside an int: at 24 bits it reaches
    // at most 14155776 before the division.
    in.biSizeImage = out.biSizeImage = uint32_t(width * height * depth_ / 8);
    out.biCompression = vcodec::BI_RGB;
    if (begun_) vcodec::ICDecompressEnd(hic_);
    begun_ = vcodec::ICDecompressBegin(hic_, &in, &out) == vcodec::ICERR_OK;
    if (!begun_) info = "开始解压错误！";
  }
  restart_ = false;
  work_.assign(size_t(dib_row(width_, 24) * height_), 0);
}

bool Display::decompress(bool key, const uint8_t* data, uint32_t length) {
  if (!hic_ || width_ == 0) return false;
  vcodec::BitmapInfoHeader in{}, out{};
  in.biWidth = out.biWidth = width_;
  in.biHeight = out.biHeight = height_;
  in.biBitCount = out.biBitCount = uint16_t(depth_);
  in.biCompression = fourcc_;
  // The length of the coded picture, unlike in configure(), where this field gives the size of a
  // decoded one.
  in.biSizeImage = length;
  out.biCompression = vcodec::BI_RGB;
  out.biSizeImage = decoded_size();
  return vcodec::ICDecompress(hic_, key ? 0 : vcodec::ICDECOMPRESS_NOTKEYFRAME, &in, data, &out, decoded_.get()) ==
         vcodec::ICERR_OK;
}

void Display::set_display_size(int width, int height) {
  disp_w_ = width > 0 ? width : 0;
  disp_h_ = height > 0 ? height : 0;
}

bool Display::compose(ShownPicture& out) {
  if (width_ == 0 || disp_w_ == 0 || disp_h_ == 0) return false;
  const int64_t out_row = dib_row(disp_w_, 24);
  out.width = disp_w_;
  out.height = disp_h_;
  out.bgr.assign(size_t(out_row * disp_h_), 0);
  // Tested on the decoded bytes, before fitting, because scaling to the window could drop or
  // change these first pixels.
  out.no_signal = decoded_[0] == 0x17 && decoded_[1] == 0 && decoded_[2] == 0x18 && decoded_[3] == 0;
  out.enlarged = enlarges(width_, height_, disp_w_, disp_h_, depth_);
  if (out.enlarged) {
    // Source rows of 16-bit pictures are tight when the width is even; Zoom
    // reads padded rows, which for the menu's sizes are the same.
    Zoom(decoded_.get(), work_.data(), width_, height_, out.bgr.data(), disp_w_, disp_h_);
    return true;
  }
  // Stretched by the nearest source pixel, by the picture's own depth.
  const int64_t in_row = dib_row(width_, depth_);
  for (int y = 0; y < disp_h_; ++y) {
    // With 240 source rows shown in 480, y = 3 takes row 1. Both bitmaps are bottom-up, so no row
    // is flipped.
    const int sy = int(int64_t(y) * height_ / disp_h_);
    const uint8_t* srow = decoded_.get() + sy * in_row;
    uint8_t* drow = out.bgr.data() + y * out_row;
    for (int x = 0; x < disp_w_; ++x) {
      const int sx = int(int64_t(x) * width_ / disp_w_);
      if (depth_ == 24) {
        std::memcpy(drow + 3 * x, srow + 3 * sx, 3);
      } else {
        const uint16_t p = uint16_t(srow[2 * sx] | (srow[2 * sx + 1] << 8));
        zoomlib::widen_pixel(p, drow + 3 * x);
      }
    }
  }
  return true;
}

// Source rows are padded and output rows tight: at 321 pixels and 16 bits they take 644 and 642
// bytes, which is why rows are copied one at a time.
void to_rgb555(const uint8_t* src, int width, int height, int depth, uint8_t* out) {
  const int64_t in_row = dib_row(width, depth);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + y * in_row;
    uint8_t* d = out + int64_t(y) * width * 2;
    if (depth == 16) {
      std::memcpy(d, s, size_t(width) * 2);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      // Keeps the top five bits of each colour: blue 255, green 128 and red 64 give 31, 16 and 8,
      // packed as 0x221F.
      const uint16_t p = uint16_t(((s[3 * x + 2] >> 3) << 10) | ((s[3 * x + 1] >> 3) << 5) | (s[3 * x] >> 3));
      d[2 * x] = uint8_t(p);
      d[2 * x + 1] = uint8_t(p >> 8);
    }
  }
}

}  // namespace remoteview
