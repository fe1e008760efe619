// The headers in front of a VOP: the early build's video object and video
// object layer (start codes 0x101 and 0x121), the group-of-VOP header, and
// the VOP header itself.
#include <algorithm>
#include <cstring>

#include "encboard/early/decoder/decoder_internal.h"
#include "encboard/early/decoder/tables.h"

namespace earlydec {

namespace {

constexpr uint32_t kVideoObject = 0x00000101;
constexpr uint32_t kVideoObjectLayer = 0x00000121;
constexpr uint32_t kGroupOfVop = 0x000001B3;
constexpr uint32_t kVop = 0x000001B6;

// A matrix in zigzag order: up to 64 values ended by a 0; the rest repeat the
// last value read.
void read_matrix(BitReader& br, uint8_t* m) {
  int last = 8;
  int i = 0;
  for (; i < 64; ++i) {
    const int v = static_cast<int>(br.get(8));
    if (v == 0) break;
    last = v;
    m[kZigzag[i]] = static_cast<uint8_t>(v);
  }
  for (; i < 64; ++i) m[kZigzag[i]] = static_cast<uint8_t>(last);
}

// The stuffing that ends a header before the next start code: a zero bit and
// ones up to the byte boundary (a whole 0x7F byte when already aligned).
void skip_stuffing(BitReader& br) {
  if (br.aligned()) {
    if (br.peek(8) == 0x7F) br.skip(8);
    return;
  }
  br.align();
}

// The layer header after its start code; a field out of place ends it where
// it stands.
void read_layer(State& s, BitReader& br) {
  br.skip(1);  // random_accessible_vol
  br.skip(8);  // video_object_type_indication
  if (br.get1()) {  // is_object_layer_identifier
    s.version = static_cast<int>(br.get(4)) == 1 ? 1 : 2;
    br.skip(3);  // priority
  } else {
    s.version = 1;
  }
  const int aspect = static_cast<int>(br.get(4));
  if (aspect == 15) br.skip(16);  // par_width and par_height
  if (br.get1()) {                // vol_control_parameters
    br.skip(2);                   // chroma_format
    br.skip(1);                   // low_delay
    if (br.get1()) br.skip(79);   // vbv_parameters
  }
  s.shape = static_cast<int>(br.get(2));
  if (!br.get1()) return;  // marker
  s.time_increment_resolution = static_cast<int>(br.get(16));
  if (!br.get1()) return;
  int bits = 1;
  while (bits < 16 && (1 << bits) < s.time_increment_resolution) ++bits;
  s.time_increment_bits = bits;
  if (br.get1()) br.skip(static_cast<size_t>(bits));  // fixed_vop_rate and its increment
  if (s.shape == 0) br.skip(29);  // markers, width and height: the size is init_decoder's
  s.interlaced = br.get1();
  br.skip(1);  // obmc_disable
  s.sprite = static_cast<int>(br.get(s.version == 1 ? 1 : 2));
  if (br.get1()) {  // not_8_bit
    s.quant_precision = static_cast<int>(br.get(4));
    br.skip(4);  // bits_per_pixel
  } else {
    s.quant_precision = 5;
  }
  s.quant_type = br.get1() ? 1 : 0;
  if (s.quant_type) {
    std::memcpy(s.intra_matrix, kDefaultIntraMatrix, 64);
    std::memcpy(s.inter_matrix, kDefaultInterMatrix, 64);
    if (br.get1()) read_matrix(br, s.intra_matrix);
    if (br.get1()) read_matrix(br, s.inter_matrix);
  }
  if (s.version != 1) br.skip(1);  // quarter_sample
  s.complexity_estimation_disabled = br.get1();
  br.skip(1);  // resync_marker_disable
  if (!br.get1()) s.scalability = br.get1();  // data_partitioned, then scalability
  skip_stuffing(br);
}

}  // namespace

bool read_headers(State& s, BitReader& br, bool* coded) {
  *coded = true;
  if (br.peek(27) == (0x00000100u >> 5)) {
    if (br.get(32) == kVideoObject && br.peek(32) == kVideoObjectLayer) {
      br.skip(32);
      read_layer(s, br);
    }
  }
  if (br.aligned() && br.peek(32) == kGroupOfVop) {
    br.skip(52);
  }
  br.align();
  if (br.peek(32) != kVop) {
    s.status = Status::kNoVop;
    return false;
  }
  br.skip(32);
  s.coding_type = static_cast<int>(br.get(2));
  for (int i = 0; i < 64 && br.get1();) ++i;  // modulo_time_base
  br.skip(1);                                 // marker
  br.skip(static_cast<size_t>(s.time_increment_bits));
  br.skip(1);  // marker
  if (!br.get1()) {  // vop_coded
    br.align();
    *coded = false;
    return true;
  }
  if (s.coding_type == 1) s.rounding = br.get1() ? 1 : 0;
  if (!s.complexity_estimation_disabled || s.interlaced) {
    s.status = Status::kRefused;
    return false;
  }
  br.skip(3);  // intra_dc_vlc_thr: the DC is always read with its size codes
  s.quant = std::clamp(static_cast<int>(br.get(std::max(1, s.quant_precision))), 1, 31);
  if (s.coding_type != 0) s.fcode = static_cast<int>(br.get(3));
  return true;
}

}  // namespace earlydec
