/*
 * Converts sound between 8-bit samples and the forms carried in packets, and buffers it for
 * playing and for talking. decode() and encode() share the same kind numbers: what encode()
 * returns tells how its bytes are to be read. decode() hands back a pointer, either to the payload
 * itself or to the one decoded_ buffer, so a result has to be used before the next call. The two
 * totals run on across packets and feed the ratio text.
 */
#include "remoteview/media/speech.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mediaconv/tonebridge.h"
#include "outside/audpress/audpress.h"
#include "outside/kzg729a/kz_g729a.h"

namespace remoteview {

// At most one byte less than the ring is stored, since a full round would bring write_ back to
// where it started. With n 99 above the ring size, p skips the oldest 100 bytes.
void PlaybackRing::push(const uint8_t* p, uint32_t n) {
  // More than the ring holds keeps only the newest samples.
  if (n >= kPlaybackRingSize) {
    p += n - (kPlaybackRingSize - 1);
    n = kPlaybackRingSize - 1;
  }
  const uint32_t first = std::min(n, kPlaybackRingSize - write_);
  std::memcpy(&buf_[write_], p, first);
  if (n > first) std::memcpy(&buf_[0], p + first, n - first);
  write_ = (write_ + n) % kPlaybackRingSize;
}

uint32_t PlaybackRing::pull(uint8_t* out, uint32_t cap) {
  if (read_ == write_) return 0;
  const uint32_t avail = queued();
  // With 1500 queued and a cap of 1000, the first call takes 1000 and the next 250, half of the
  // rest. At least one byte therefore stays queued, and a single queued byte yields 0.
  uint32_t chunk = cap < avail ? cap : avail / 2;
  const uint32_t first = std::min(chunk, kPlaybackRingSize - read_);
  std::memcpy(out, &buf_[read_], first);
  if (chunk > first) std::memcpy(out + first, &buf_[0], chunk - first);
  read_ = (read_ + chunk) % kPlaybackRingSize;
  return chunk;
}

void TalkRing::put(const uint8_t* p, uint32_t n) {
  n = std::min(n, kTalkSlotSize);
  std::memcpy(&slots_[size_t(write_slot_) * kTalkSlotSize], p, n);
  counts_[size_t(write_slot_)] = n;
  write_slot_ = write_slot_ >= kTalkSlots ? 1 : write_slot_ + 1;
}

// Leaves read_slot_ alone, so a second call gives the same sound again. Slots wrap from kTalkSlots
// to 1, and equal read and write slots mean that nothing is waiting.
void TalkRing::gather(std::vector<uint8_t>& out) const {
  out.clear();
  for (int s = read_slot_; s != write_slot_; s = s >= kTalkSlots ? 1 : s + 1) {
    const uint8_t* p = &slots_[size_t(s) * kTalkSlotSize];
    out.insert(out.end(), p, p + counts_[size_t(s)]);
  }
}

// Drops the low byte and flips the sign bit: 0x1234 becomes 0x92, from which pcm8_to_16() makes
// 0x1200. Silence is 0x80.
uint8_t pcm16_to_8(const uint8_t* two) { return uint8_t(two[1] ^ 0x80); }
void pcm8_to_16(uint8_t s, uint8_t* two) {
  two[0] = 0;
  two[1] = uint8_t(s ^ 0x80);
}

Speech::Speech() : decoded_(new uint8_t[kDecodedSoundSize]), wide_(new uint8_t[kDecodedSoundSize]) {}

namespace {
std::string ratio_text(const char* what, uint64_t coded, uint64_t decoded) {
  char b[64];
  std::snprintf(b, sizeof b, "%2.2f", decoded ? double(coded) / double(decoded) * 100.0 : 0.0);
  return std::string(what) + b + "%";
}
}  // namespace

// A failed unpacking clears ok but leaves samples on the coded payload, so ok has to be looked at
// first. A kind not listed passes through unchanged, without a label.
DecodedSound Speech::decode(uint32_t kind, const uint8_t* payload, uint32_t length) {
  DecodedSound d;
  d.samples = payload;
  d.length = length;
  switch (kind) {
    case 0x70000000u:
      d.label = "音频包:" + std::to_string(length);
      break;
    case 0x70000001u: {
      d.label = "音频DSP压缩包:" + std::to_string(length);
      // The output holds ten samples per coded byte: the payload is cut to
      // what the fixed buffer takes.
      const int32_t n = int32_t(std::min<uint32_t>(length, kDecodedSoundSize / 10));
      int32_t count = 0;
      if (n > 0 && DecodeWavBuf(payload, n, decoded_.get(), &count) && count >= 0) {
        coded_total += uint32_t(n);
        decoded_total += uint32_t(count);
        d.samples = decoded_.get();
        d.length = uint32_t(count);
        d.info = ratio_text("有损压缩比率:", coded_total, decoded_total);
      } else {
        d.ok = false;
        d.info = "音频解压错误！";
      }
      break;
    }
    case 0x70000002u: {
      d.label = "音频ZIP压缩包:" + std::to_string(length);
      uint32_t out = kDecodedSoundSize;
      if (DecompressData(payload, length, decoded_.get(), &out)) {
        coded_total += length;
        decoded_total += out;
        d.samples = decoded_.get();
        d.length = out;
        d.info = ratio_text("无损压缩比率:", coded_total, decoded_total);
      } else {
        d.ok = false;
        d.info = "音频解压错误！";
      }
      break;
    }
    case 0x70000003u: {
      d.label = "音频G729A压缩包:" + std::to_string(length);
      // Whole frames only, as many as the 16-bit buffer takes.
      const uint32_t frames = std::min<uint32_t>(length / 10, kDecodedSoundSize / 160);
      // A payload of 25 bytes makes 2 frames: 320 bytes in wide_, then 160 samples in decoded_;
      // the last 5 bytes are left out.
      for (uint32_t f = 0; f < frames; ++f) kz_g729a_decoder(payload + 10 * f, wide_.get() + 160 * f);
      const uint32_t samples = frames * 80;
      for (uint32_t i = 0; i < samples; ++i) decoded_[i] = pcm16_to_8(wide_.get() + 2 * i);
      coded_total += frames * 10;
      decoded_total += samples;
      d.samples = decoded_.get();
      d.length = samples;
      break;
    }
    default:
      break;
  }
  return d;
}

// Replaces s only when coding succeeds; otherwise, and for codec numbers other than 1 to 3, s
// stays as it is and the returned kind marks it as plain.
uint32_t Speech::encode(int codec, std::vector<uint8_t>& s) {
  const uint32_t n = uint32_t(s.size());
  if (codec == 1) {
    std::vector<uint8_t> out(tonebridge::encode_capacity(8000, int32_t(n)) + 64);
    int32_t count = 0;
    if (n > 0 && EncodeWavBuf(s.data(), int32_t(n), out.data(), &count) && count >= 0 && size_t(count) <= out.size()) {
      out.resize(size_t(count));
      s.swap(out);
      return 0x70000001u;
    }
    return 0x70000000u;
  }
  if (codec == 2) {
    std::vector<uint8_t> out(kTalkSendCapacity);
    uint32_t len = kTalkSendCapacity;
    if (CompressData(s.data(), n, out.data(), &len)) {
      out.resize(len);
      s.swap(out);
      return 0x70000002u;
    }
    return 0x70000000u;
  }
  if (codec == 3) {
    // 80 samples (160 bytes widened) per 10-byte frame; a last partial frame
    // is filled with silence.
    const uint32_t frames = (n + 79) / 80;
    std::vector<uint8_t> out(size_t(frames) * 10);
    uint8_t wide[160];
    for (uint32_t f = 0; f < frames; ++f) {
      // 100 samples give 2 frames and 20 coded bytes; the last 60 places of the second frame are
      // filled.
      for (uint32_t i = 0; i < 80; ++i) {
        const uint32_t k = f * 80 + i;
        pcm8_to_16(k < n ? s[k] : 0x80, wide + 2 * i);
      }
      kz_g729a_encoder(wide, out.data() + 10 * f);
    }
    s.swap(out);
    return 0x70000003u;
  }
  return 0x70000000u;
}

}  // namespace remoteview
