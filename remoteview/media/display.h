// Picture decoding and display of the received channel: the installed
// decompressor for the stream's FOURCC turns each picture into a 16-bit
// (5-5-5) or 24-bit bottom-up bitmap by the stream's real depth, and the
// picture is fitted to the picture window: small 16-bit pictures in a clearly
// larger window are enlarged through Zoom, everything else is stretched. The
// result is a 24-bit picture of the window's size that the window shows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcodec {
struct Codec;
}

namespace remoteview {

constexpr uint32_t kDecodedBufferSize = 1769472;

// A 24-bit bottom-up picture of the window's size (rows padded to 4 bytes).
struct ShownPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  bool enlarged = false;  // made through Zoom (else stretched)
  bool no_signal = false;
};

class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // OpenDisplay: the "MP42" decompressor; false when none is installed.
  bool open();
  void close();
  // ConfigureDecoder. Messages for the log and the information line come back
  // in the two texts (empty when none).
  void configure(uint32_t fourcc, int width, int height, std::string& log, std::string& info);
  // ICDecompress of one picture into the decoded buffer; false when it fails.
  bool decompress(bool key, const uint8_t* data, uint32_t length);
  // The picture window's size; the enlargement buffers follow it.
  void set_display_size(int width, int height);
  int display_width() const { return disp_w_; }
  int display_height() const { return disp_h_; }
  // The decoded picture fitted to the window.
  bool compose(ShownPicture& out);

  const uint8_t* decoded() const { return decoded_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  int depth() const { return depth_; }
  uint32_t decoded_size() const { return uint32_t(width_) * uint32_t(height_) * uint32_t(depth_ / 8); }
  uint32_t fourcc() const { return fourcc_; }
  bool has_decompressor() const { return hic_ != nullptr; }

 private:
  vcodec::Codec* hic_ = nullptr;
  uint32_t fourcc_;
  int width_ = 0, height_ = 0, depth_ = 16;
  bool restart_ = true;
  bool begun_ = false;
  std::unique_ptr<uint8_t[]> decoded_;
  std::vector<uint8_t> work_;  // enlargement work buffer, sized from the picture
  int disp_w_ = 0, disp_h_ = 0;
};

// Picture sizes of the "分辩率" menu, tags 1..5.
struct PictureSize {
  int tag;
  const char* caption;
  int width, height;
};
const PictureSize* picture_sizes();  // 5 entries

// Whether ShowVideoFrame enlarges through Zoom for these sizes.
bool enlarges(int picture_w, int picture_h, int display_w, int display_h, int depth);

// Bytes per row of a bitmap, padded to 4.
inline int64_t dib_row(int64_t width, int bits) { return (int64_t(bits) * width + 31) / 32 * 4; }

// Converts one 16-bit (5-5-5) or 24-bit bottom-up picture to 5-5-5 for the
// compressor (tight rows of width x 2).
void to_rgb555(const uint8_t* src, int width, int height, int depth, uint8_t* out);

}  // namespace remoteview
