// The decoder's context and its entries: sizes and layout of the context
// block, the output layout, and one decode from byte order to output.
#include "encboard/early/decoder/decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "encboard/early/decoder/decoder_internal.h"
#include "encboard/early/decoder/tables.h"

namespace earlydec {

namespace {

// Bytes the context block reserves for the state in front of the frames.
constexpr size_t kStateBytes = 700640;
// The frames start exactly kStateBytes into the block, so a larger State would be overwritten by
// pixels.
static_assert(sizeof(State) <= kStateBytes, "the state must fit its part of the context block");

// An upper bound for one frame: chroma is counted with 64 extra pixels each way, while lay_frame
// uses 32. For 352 x 288 this gives 146432 + 99840 = 246272 bytes.
size_t frame_bytes(size_t w, size_t h) {
  return (w + 64) * (h + 64) + 2 * (w / 2 + 64) * (h / 2 + 64);
}

// The upper limits, 720 x 576, keep the macroblock count within the fixed kMaxMbs tables of State.
// Multiples of 16 make whole macroblocks and even chroma sizes.
bool size_ok(int32_t w, int32_t h) {
  return w > 0 && h > 0 && w % 16 == 0 && h % 16 == 0 && w <= 16 * kMaxMbWidth &&
         h <= 16 * kMaxMbHeight;
}

// Lays one bordered frame out at p.
Frame lay_frame(uint8_t* p, int w, int h) {
  Frame f{};
  const int ys = w + 2 * kLumaBorder;
  // The origin points past the border at pixel (0, 0), so coordinates down to -kLumaBorder stay
  // inside the plane.
  f.y = {p + kLumaBorder * ys + kLumaBorder, ys};
  p += static_cast<size_t>(ys) * (h + 2 * kLumaBorder);
  const int cs = w / 2 + 2 * kChromaBorder;
  const size_t cplane = static_cast<size_t>(cs) * (h / 2 + 2 * kChromaBorder);
  f.cb = {p + kChromaBorder * cs + kChromaBorder, cs};
  p += cplane;
  f.cr = {p + kChromaBorder * cs + kChromaBorder, cs};
  return f;
}

// Luma 0 with chroma 128 is black without colour; the borders are filled too.
void clear_frame(const Frame& f, int w, int h) {
  auto fill = [](const Plane& p, int pw, int ph, int border, uint8_t v) {
    for (int y = -border; y < ph + border; ++y)
      std::memset(p.origin + y * p.stride - border, v, static_cast<size_t>(pw + 2 * border));
  };
  fill(f.y, w, h, kLumaBorder, 0);
  fill(f.cb, w / 2, h / 2, kChromaBorder, 128);
  fill(f.cr, w / 2, h / 2, kChromaBorder, 128);
}

// Repeats the edge pixels of a plane outward over its border.
void extend_plane(const Plane& p, int w, int h, int border) {
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p.origin + y * p.stride;
    std::memset(row - border, row[0], static_cast<size_t>(border));
    std::memset(row + w, row[w - 1], static_cast<size_t>(border));
  }
  // The copied rows include the side borders filled above, which is how the corners get their
  // pixels. Doing the rows first would leave the corners stale.
  const size_t len = static_cast<size_t>(w + 2 * border);
  for (int y = 1; y <= border; ++y) {
    std::memcpy(p.origin - y * p.stride - border, p.origin - border, len);
    std::memcpy(p.origin + (h - 1 + y) * p.stride - border, p.origin + (h - 1) * p.stride - border,
                len);
  }
}

// The copy is packed: its stride is the width w, without the border of the source.
void copy_plane(uint8_t* dst, const Plane& src, int w, int h) {
  for (int y = 0; y < h; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * w, src.origin + y * src.stride, static_cast<size_t>(w));
}

// The display copy of a frame, deblocked unless the filter is off.
void make_display(State& s, const Frame& f) {
  // The filter works on this copy and not on the frame, because the frame serves as reference for
  // later pictures and must keep its unfiltered pixels.
  const int w = s.width, h = s.height;
  copy_plane(s.disp_y, f.y, w, h);
  copy_plane(s.disp_cb, f.cb, w / 2, h / 2);
  copy_plane(s.disp_cr, f.cr, w / 2, h / 2);
  if (!s.post_filter_on) return;
  // One quantiser table serves all planes: a macroblock covers 1 << 4 = 16 luma pixels but 1 << 3
  // = 8 chroma pixels each way.
  s.dsp->post_filter(s.disp_y, w, w, h, s.mb_qp, s.mb_w, 4);
  s.dsp->post_filter(s.disp_cb, w / 2, w / 2, h / 2, s.mb_qp, s.mb_w, 3);
  s.dsp->post_filter(s.disp_cr, w / 2, w / 2, h / 2, s.mb_qp, s.mb_w, 3);
}

void write_output(State& s, uint8_t* destination) {
  const DisplayPicture pic{s.disp_y, s.disp_cb, s.disp_cr, s.width, s.height};
  // The start offset and signed row step come from output_setup, so this may run only while
  // output_ready is set; decode checks that.
  s.dsp->convert[s.format_index](pic, destination + s.start_offset, s.row_step);
}

// The index is the slot in the convert table of DspRoutines, so both orders must stay equal. An
// unknown format gives -1 and leaves bytes unchanged.
int format_index(int32_t format, int* bytes) {
  switch (format) {
    case kYuy2: *bytes = 2; return 0;
    case kRgb32: *bytes = 4; return 1;
    case kRgb24: *bytes = 3; return 2;
    case kRgb565: *bytes = 2; return 3;
    case kRgb555: *bytes = 2; return 4;
    default: return -1;
  }
}

// The byte-reversed word order that some boards write: every 32-bit word is
// turned around in place. A last partial word is turned around as if padded
// with zeros; only its bytes inside the data are written.
void reverse_words(uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; i += 4) {
    uint8_t w[4] = {0, 0, 0, 0};
    // Keeps both copies inside the data when fewer than four bytes are left.
    const size_t n = std::min<size_t>(4, length - i);
    std::memcpy(w, data + i, n);
    const uint8_t r[4] = {w[3], w[2], w[1], w[0]};
    std::memcpy(data + i, r, n);
  }
}

}  // namespace

size_t context_size(int32_t width, int32_t height) {
  if (!size_ok(width, height)) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // The display copy takes w * h for luma and a quarter of that for each chroma plane; the factor
  // 2 covers both the two frames and the two chroma planes.
  return w * h + 2 * (frame_bytes(w, h) + w * h / 4) + kStateBytes;
}

void* init_decoder(int32_t width, int32_t height, void* memory) {
  const size_t size = context_size(width, height);
  if (size == 0) return nullptr;
  // Null passes this test, since 0 is a multiple of any alignment, and then leads to the
  // allocation below.
  if (reinterpret_cast<uintptr_t>(memory) % alignof(State) != 0) return nullptr;
  void* block = memory ? memory : std::calloc(1, size);
  if (block == nullptr) return nullptr;
  // The empty braces zero the whole state, whatever the caller's memory held. This leaves
  // output_ready and have_reference false, so decode refuses until output_setup succeeds, and
  // predicted pictures wait for a key picture.
  State* s = new (block) State{};
  s->width = width;
  s->height = height;
  s->mb_w = width / 16;
  s->mb_h = height / 16;
  s->mb_count = s->mb_w * s->mb_h;
  uint8_t* p = static_cast<uint8_t*>(block) + kStateBytes;
  const size_t fb = frame_bytes(static_cast<size_t>(width), static_cast<size_t>(height));
  s->cur = lay_frame(p, width, height);
  s->ref = lay_frame(p + fb, width, height);
  // The display planes follow both frames, in the order that context_size counts them.
  p += 2 * fb;
  s->disp_y = p;
  s->disp_cb = p + static_cast<size_t>(width) * height;
  s->disp_cr = s->disp_cb + static_cast<size_t>(width) * height / 4;
  clear_frame(s->cur, width, height);
  clear_frame(s->ref, width, height);
  // Starting values for streams that bring no layer header. A resolution of 15 has increments 0 to
  // 14, which fit in 4 bits.
  s->time_increment_resolution = 15;
  s->time_increment_bits = 4;
  s->quant_precision = 5;
  s->quant_type = 0;
  std::memcpy(s->intra_matrix, kDefaultIntraMatrix, 64);
  std::memcpy(s->inter_matrix, kDefaultInterMatrix, 64);
  s->complexity_estimation_disabled = true;
  s->version = 1;
  s->quant = 1;
  s->fcode = 1;
  s->status = Status::kNone;
  s->post_filter_on = true;
  std::fill(std::begin(s->mb_qp), std::end(s->mb_qp), uint8_t{1});
  s->dsp = &routines();
  (void)tables();
  (void)colour_tables();
  return s;
}

void output_setup(void* context, int32_t stride, int32_t flip, int32_t format, int32_t buffer_size) {
  if (context == nullptr) return;
  State& s = *static_cast<State*>(context);
  // Cleared first, so every early return below leaves no output set up, even if an earlier call
  // had succeeded.
  s.output_ready = false;
  s.out_stride = 0;
  int bytes = 0;
  const int index = format_index(format, &bytes);
  if (index < 0) return;
  const int64_t row = int64_t{bytes} * s.width;
  // A stride of 0 asks for one to be derived: packed rows for kRgb24, otherwise the smallest
  // multiple of 32 that holds a row and divides the buffer size. Without a buffer size only kRgb24
  // can be derived.
  int64_t st = stride;
  if (st == 0) {
    if (format == kRgb24) {
      st = 3 * int64_t{s.width};
    } else {
      st = 0;
      // At 352 pixels in kRgb565 a row is 704 bytes, and a buffer of 202752 divides by it evenly,
      // so the first candidate is taken.
      for (int64_t c = (row + 31) / 32 * 32; c > 0 && c <= buffer_size; c += 32)
        if (buffer_size % c == 0) {
          st = c;
          break;
        }
      if (st == 0) return;  // no stride divides the buffer
    }
  }
  if (st <= 0) return;
  // The flip request is ignored for kYuy2, which is written top-down.
  const bool flipped = flip != 0 && format != kYuy2;
  int64_t start = 0;
  if (flipped) {
    if (format == kRgb24) {
      start = (s.height - 1) * st;
    } else {
      if (buffer_size <= 0) return;
      // Start of the bottom row, with the picture centred in a taller buffer. With 288 rows of 704
      // bytes in a 300-row buffer: (287 * 704 - 704 + 211200) / 2 = 206272, which is row 293,
      // leaving 6 rows free on each side. An odd spare row goes in front.
      start = (((buffer_size / st) % 2 + s.height - 1) * st - row + buffer_size) / 2;
    }
  }
  // Every byte written must lie in the destination buffer when its size is given.
  const int64_t first = flipped ? start - (s.height - 1) * st : 0;
  const int64_t end = flipped ? start + row : (s.height - 1) * st + row;
  if (first < 0) return;
  if (buffer_size > 0 && end > buffer_size) return;
  s.out_stride = static_cast<int32_t>(st);
  s.flip = flipped;
  s.format_index = index;
  s.buffer_size = buffer_size;
  s.start_offset = static_cast<ptrdiff_t>(start);
  // A flipped picture is written from its start offset backwards in memory, hence the negative
  // step; out_stride stays positive.
  s.row_step = static_cast<ptrdiff_t>(flipped ? -st : st);
  s.output_ready = true;
}

int32_t decode(void* context, uint8_t* data, uint8_t* destination, int32_t length) {
  if (context == nullptr) return 0;
  State& s = *static_cast<State*>(context);
  if (!s.output_ready || destination == nullptr || data == nullptr || length <= 0) {
    s.status = Status::kRefused;
    return 0;
  }
  const size_t n = static_cast<size_t>(length);
  // A start code 00 00 01 B6 in reversed words reads B6 01 00 00. After the turn the data begins
  // with 00 00, so decoding the same buffer again does not turn it back.
  if (n >= 4 && data[2] == 0 && data[3] == 0 && data[1] == 0x01 &&
      (data[0] == 0x01 || data[0] == 0xB6))
    reverse_words(data, n);

  BitReader br(data, n);
  bool coded = true;
  // read_headers has already set the status when it fails.
  if (!read_headers(s, br, &coded)) return 0;
  if (!coded) {
    // Nothing coded: the reference picture is shown again.
    if (!s.have_reference) {
      s.status = Status::kNeedKey;
      return 0;
    }
    make_display(s, s.ref);
    write_output(s, destination);
    s.status = Status::kRepeated;
    return 1;
  }
  if (s.coding_type > 1) {  // B-VOPs and sprites are not decoded
    s.status = Status::kRefused;
    return 0;
  }
  // The refusals up to here leave the reference as it was; only damaged macroblock data drops it.
  if (s.coding_type == 1 && !s.have_reference) {
    s.status = Status::kNeedKey;
    return 0;
  }
  if (!decode_macroblocks(s, br)) {
    // The picture is not shown and not kept; predicted pictures wait for the
    // next key picture.
    s.have_reference = false;
    s.status = Status::kDamaged;
    return 0;
  }
  // The borders must be filled before the swap below, because this frame is the reference for the
  // next picture, whose vectors may point outside it.
  extend_plane(s.cur.y, s.width, s.height, kLumaBorder);
  extend_plane(s.cur.cb, s.width / 2, s.height / 2, kChromaBorder);
  extend_plane(s.cur.cr, s.width / 2, s.height / 2, kChromaBorder);
  make_display(s, s.cur);
  write_output(s, destination);
  // Only the plane pointers change places; the old reference becomes the frame that the next
  // picture overwrites.
  std::swap(s.cur, s.ref);
  s.have_reference = true;
  s.status = Status::kPicture;
  return 1;
}

// The block goes to free, so it must have come from the calloc in init_decoder. The null result
// lets a caller clear its pointer in one assignment.
void* exit_decoder(void* context) {
  if (context != nullptr) {
    static_cast<State*>(context)->~State();
    std::free(context);
  }
  return nullptr;
}

Status last_status(const void* context) {
  return context ? static_cast<const State*>(context)->status : Status::kNone;
}

// Affects only the display copy of later decodes; the reference pixels are the same either way.
void set_post_filter(void* context, bool on) {
  if (context) static_cast<State*>(context)->post_filter_on = on;
}

// Gives the row distance without its direction, so it is positive for flipped output too.
int32_t output_stride(const void* context) {
  return context ? static_cast<const State*>(context)->out_stride : 0;
}

}  // namespace earlydec
