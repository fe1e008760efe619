// Tonebridge: the TrueSpeech driver search and the two conversions.
#include "mediaconv/tonebridge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "outside/acm/acm.h"
#include "platform/msgbox.h"

namespace {

using namespace acm;

constexpr uint32_t kFormatBufferSize = 100;

// One call's search state: nothing is shared between calls.
struct DriverSearch {
  DriverId* driver = nullptr;
  bool found = false;
  alignas(8) std::array<uint8_t, kFormatBufferSize> format{};
  WaveFormatEx* wave() { return reinterpret_cast<WaveFormatEx*>(format.data()); }
};

bool accept_every_format(DriverId*, FormatDetails*, uintptr_t, uint32_t) { return true; }

// For each installed driver: its last listed format tells whether it is the
// TrueSpeech driver. Any error ends the whole search.
bool find_truespeech_driver(DriverId* id, uintptr_t instance, uint32_t) {
  auto* s = reinterpret_cast<DriverSearch*>(instance);
  DriverDetails details{};
  if (acmDriverDetails(id, &details, 0) != MMSYSERR_NOERROR) return false;
  DriverHandle* h = nullptr;
  if (acmDriverOpen(&h, id, 0) != MMSYSERR_NOERROR) return false;
  uint32_t largest = 0;
  if (acmMetrics(h, ACM_METRIC_MAX_SIZE_FORMAT, &largest) != MMSYSERR_NOERROR ||
      largest < sizeof(WaveFormatEx)) {
    acmDriverClose(h, 0);
    return false;
  }
  // The driver may list formats larger than our buffer: it is told the
  // buffer's own size, so such formats are never written past it.
  const uint32_t room = std::min(largest, kFormatBufferSize);
  std::memset(s->format.data(), 0, room);
  s->wave()->cbSize = uint16_t(largest - sizeof(WaveFormatEx));
  s->wave()->wFormatTag = WAVE_FORMAT_UNKNOWN;
  FormatDetails fd{};
  fd.pwfx = s->wave();
  fd.cbwfx = room;
  if (acmFormatEnum(h, &fd, accept_every_format, 0, 0) != MMSYSERR_NOERROR) {
    acmDriverClose(h, 0);
    return false;
  }
  const bool truespeech = s->wave()->wFormatTag == WAVE_FORMAT_DSPGROUP_TRUESPEECH;
  if (truespeech) {
    s->driver = id;
    s->found = true;
  }
  acmDriverClose(h, 0);
  return !truespeech;
}

// Runs the search; false when the enumeration itself failed.
bool search_drivers(DriverSearch& s) {
  s.found = false;
  s.driver = nullptr;
  return acmDriverEnum(find_truespeech_driver, reinterpret_cast<uintptr_t>(&s), 0) == MMSYSERR_NOERROR;
}

constexpr WaveFormatEx kPcm16{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

// Opens the driver and a stream between the two formats, converts one buffer
// and releases everything, whatever the outcome. Returns the destination
// bytes used, or -1.
int64_t convert_once(DriverId* id, const WaveFormatEx* from, const WaveFormatEx* to, const uint8_t* src,
                     uint32_t src_len, uint8_t* dst, uint32_t dst_len) {
  DriverHandle* h = nullptr;
  if (acmDriverOpen(&h, id, 0) != MMSYSERR_NOERROR) return -1;
  StreamHandle* stream = nullptr;
  if (acmStreamOpen(&stream, h, from, to, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
    acmDriverClose(h, 0);
    return -1;
  }
  StreamHeader hdr{};
  hdr.src = src;
  hdr.src_length = src_len;
  hdr.dst = dst;
  hdr.dst_length = dst_len;
  int64_t used = -1;
  if (acmStreamPrepareHeader(stream, &hdr, 0) == MMSYSERR_NOERROR) {
    if (acmStreamConvert(stream, &hdr, 0) == MMSYSERR_NOERROR) used = hdr.dst_used;
    acmStreamUnprepareHeader(stream, &hdr, 0);
  }
  acmStreamClose(stream, 0);
  acmDriverClose(h, 0);
  return used;
}

}  // namespace

TONEBRIDGE_API int32_t EncodeWavBuf(const uint8_t* in, int32_t n, uint8_t* out, int32_t* count) {
  if (in == nullptr || out == nullptr || count == nullptr || n <= 0) return 0;
  std::vector<int16_t> wide;
  try {
    wide.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) wide[size_t(i)] = tonebridge::widen(in[i]);

  DriverSearch s;
  if (!search_drivers(s) || !s.found) return 0;
  const uint32_t capacity = tonebridge::encode_capacity(s.wave()->nAvgBytesPerSec, n);
  if (capacity == 0) return 0;
  const int64_t used = convert_once(s.driver, &kPcm16, s.wave(), reinterpret_cast<const uint8_t*>(wide.data()),
                                    uint32_t(n) * 2u, out, capacity);
  if (used < 0) return 0;
  *count = int32_t(used);
  return 1;
}

TONEBRIDGE_API int32_t DecodeWavBuf(const uint8_t* in, int32_t n, uint8_t* out, int32_t* count) {
  if (in == nullptr || out == nullptr || count == nullptr || n <= 0) return 0;
  DriverSearch s;
  if (!search_drivers(s)) return 0;
  if (!s.found) {
    plat::message_box(
        "没有找到DSP Group TrueSpeech(TM) Software CODEC，\n不能进行音频解压，请您安装!，谢谢合作!", "警告",
        plat::MB_OK);
    return 0;
  }
  const uint64_t room = uint64_t(n) * 20u;
  if (room > 0xFFFFFFFFull) return 0;
  std::vector<uint8_t> pcm;
  try {
    pcm.resize(size_t(room));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const int64_t used = convert_once(s.driver, s.wave(), &kPcm16, in, uint32_t(n), pcm.data(), uint32_t(room));
  if (used < 0) return 0;
  const int32_t samples = int32_t(used / 2);
  for (int32_t i = 0; i < samples; ++i) {
    int16_t v;
    std::memcpy(&v, pcm.data() + size_t(i) * 2, 2);
    out[i] = tonebridge::narrow(v);
  }
  *count = samples;
  return 1;
}
