#include "simhw/mpeg4_encoder.h"

#include <xvid.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace simhw {
namespace {

void xvid_global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof init);
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  });
}

// Finds the next start code prefix 00 00 01 at or after i; n when none.
size_t next_start(const uint8_t* d, size_t n, size_t i) {
  for (; i + 3 <= n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  return n;
}

constexpr int kMotionPresets[8] = {
    0,
    XVID_ME_HALFPELREFINE16,
    XVID_ME_HALFPELREFINE16,
    XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND16,
    XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE8,
    XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE8 |
        XVID_ME_EXTSEARCH16,
    XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE8 |
        XVID_ME_EXTSEARCH16 | XVID_ME_CHROMA_PVOP,
    XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE8 |
        XVID_ME_EXTSEARCH16 | XVID_ME_CHROMA_PVOP | XVID_ME_EXTSEARCH8,
};

}  // namespace

struct Mpeg4Encoder::Impl {
  void* handle = nullptr;
  std::vector<uint8_t> buf;
  std::vector<uint8_t> vol_header;  // 00 00 01 00 ... up to the first VOP/GOV
  int since_key = 0;
  bool key_next = true;
  // Rate control: quantiser used, average bytes per picture.
  int rc_quant = 4;
  int floor_boost = 0;
  double avg_bytes = 0;

  ~Impl() { close(); }
  void close() {
    if (handle) xvid_encore(handle, XVID_ENC_DESTROY, nullptr, nullptr);
    handle = nullptr;
  }
};

Mpeg4Encoder::Mpeg4Encoder() : impl_(std::make_unique<Impl>()) {}
Mpeg4Encoder::~Mpeg4Encoder() = default;

bool Mpeg4Encoder::is_open() const { return impl_->handle != nullptr; }

bool Mpeg4Encoder::open(const Mpeg4Params& p) {
  xvid_global_init();
  impl_->close();
  params_ = p;
  params_.key_interval = std::max(1, p.key_interval);
  params_.fps = std::clamp(p.fps, 1, 60);
  xvid_enc_create_t c;
  std::memset(&c, 0, sizeof c);
  c.version = XVID_VERSION;
  c.width = p.width;
  c.height = p.height;
  c.fincr = 1;
  c.fbase = params_.fps;
  c.max_key_interval = 100000;  // key pictures are chosen here
  c.max_bframes = 0;
  c.num_threads = 1;
  c.global = XVID_GLOBAL_CLOSED_GOP;
  if (xvid_encore(nullptr, XVID_ENC_CREATE, &c, nullptr) < 0) return false;
  impl_->handle = c.handle;
  impl_->buf.assign(static_cast<size_t>(p.width) * p.height * 3 + 4096, 0);
  impl_->vol_header.clear();
  impl_->key_next = true;
  impl_->since_key = 0;
  impl_->floor_boost = 0;
  impl_->avg_bytes = 0;
  impl_->rc_quant = std::max(2, p.quantiser);
  return true;
}

void Mpeg4Encoder::set_rate(int fps, int key_interval, int bitrate, int quantiser) {
  params_.key_interval = std::max(1, key_interval);
  params_.bitrate = std::max(0, bitrate);
  params_.quantiser = std::clamp(quantiser, 0, 31);
  (void)fps;  // the time base stays; pictures left out only lengthen the VOP times
}

void Mpeg4Encoder::back_off() {
  impl_->key_next = true;
  impl_->floor_boost = std::min(impl_->floor_boost + 4, 29);
  impl_->rc_quant = std::min(31, impl_->rc_quant + 4);
}

bool Mpeg4Encoder::encode(const uint8_t* i420, bool force_key, std::vector<uint8_t>& out,
                          bool* key) {
  Impl& s = *impl_;
  if (!s.handle) return false;
  const int w = params_.width, h = params_.height;
  bool make_key = force_key || s.key_next || s.since_key >= params_.key_interval;

  // Quantiser: never below the floor asked for; the rate control moves it.
  int floor_q = std::clamp(std::max(2, params_.quantiser) + s.floor_boost, 1, 31);
  int q = std::max(floor_q, s.rc_quant);

  xvid_enc_frame_t f;
  std::memset(&f, 0, sizeof f);
  f.version = XVID_VERSION;
  f.vol_flags = 0;
  f.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V;
  f.motion = kMotionPresets[std::clamp(params_.quality, 0, 7)];
  f.input.csp = XVID_CSP_PLANAR;
  f.input.plane[0] = const_cast<uint8_t*>(i420);
  f.input.plane[1] = const_cast<uint8_t*>(i420) + w * h;
  f.input.plane[2] = const_cast<uint8_t*>(i420) + w * h + (w / 2) * (h / 2);
  f.input.stride[0] = w;
  f.input.stride[1] = w / 2;
  f.input.stride[2] = w / 2;
  f.type = make_key ? XVID_TYPE_IVOP : XVID_TYPE_PVOP;
  f.quant = q;
  f.bitstream = s.buf.data();
  f.length = static_cast<int>(s.buf.size());
  int n = xvid_encore(s.handle, XVID_ENC_ENCODE, &f, nullptr);
  if (n < 0) return false;
  const uint8_t* d = s.buf.data();
  size_t len = static_cast<size_t>(n);

  out.clear();
  if (make_key) {
    // Drop what comes before the video-object start code (sequence and
    // visual-object headers), keep the VOL header for key pictures that come
    // without one.
    size_t vo = len;
    for (size_t i = next_start(d, len, 0); i < len; i = next_start(d, len, i + 3))
      if (i + 3 < len && d[i + 3] <= 0x1F) {
        vo = i;
        break;
      }
    size_t vop = len;
    for (size_t i = next_start(d, len, 0); i < len; i = next_start(d, len, i + 3))
      if (i + 3 < len && (d[i + 3] == 0xB6 || d[i + 3] == 0xB3)) {
        vop = i;
        break;
      }
    if (vo < vop) {
      s.vol_header.assign(d + vo, d + vop);
      out.assign(d + vo, d + len);
    } else if (!s.vol_header.empty() && vop < len) {
      out = s.vol_header;
      out.insert(out.end(), d + vop, d + len);
    } else {
      return false;  // a key picture without any VOL header cannot be joined
    }
    s.since_key = 1;
    s.key_next = false;
  } else {
    out.assign(d, d + len);
    s.since_key += 1;
  }
  // Pictures are never shorter than 32 bytes: pad with zero bytes, which a
  // decoder skips as stuffing after the picture.
  if (out.size() < 32) out.resize(32, 0);

  // Rate control towards bitrate / fps bytes per picture (key pictures are
  // allowed their extra size through the average).
  if (params_.bitrate > 0) {
    double target = params_.bitrate / 8.0 / std::max(1, params_.fps);
    s.avg_bytes = s.avg_bytes == 0 ? static_cast<double>(out.size())
                                   : s.avg_bytes * 0.9 + out.size() * 0.1;
    if (s.avg_bytes > target * 1.15 && s.rc_quant < 31) s.rc_quant += 1;
    else if (s.avg_bytes < target * 0.85 && s.rc_quant > floor_q) s.rc_quant -= 1;
  } else {
    s.rc_quant = floor_q;
  }
  if (s.floor_boost > 0 && !make_key) s.floor_boost -= 1;  // recover slowly
  if (key) *key = make_key;
  return true;
}

}  // namespace simhw
