/*
 * Builds the keypad's and the server's frames and cuts received bytes back into frames. Received
 * bytes enter the ring through append; ParseStep then copies the waiting bytes out, looks for a
 * marker and moves the read position past what it has settled, so a caller repeats it until it
 * reports None. BuildLoginReply writes the reply's fields in the order in which ParseStep reads
 * them by fixed offset, so a change of layout must be made in both.
 */
#include "tiltpad/link/ptz_frames.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace tiltpad {
namespace {

void put_marker(Bytes& b, uint8_t type) {
  b.insert(b.end(), kMarker, kMarker + kMarkerLen);
  b.push_back(type);
}

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// Does no bounds check: the caller must know that at + 1 lies inside b. Bytes 0x01 0x2C give 300.
uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// How many bytes at the end of b could be the start of a marker that the
// next read completes.
size_t marker_prefix_at_end(const Bytes& b) {
  // Tries the longest prefix first, four bytes at most, since the search has already ruled out a
  // whole marker. Bytes ending in "x$KZ" give 3.
  for (size_t keep = std::min(b.size(), kMarkerLen - 1); keep > 0; --keep)
    if (std::memcmp(b.data() + b.size() - keep, kMarker, keep) == 0) return keep;
  return 0;
}

constexpr size_t kReplyHead = 8;   // marker, type, status, length
constexpr size_t kReplyFull = 26;  // the head and the fields of an accepted login
constexpr size_t kDiagHead = 7;    // marker, type, length

}  // namespace

Bytes PtzLoginFrame(bool local, std::string_view user) {
  // Cut at a whole character: the server never meets a lone lead byte.
  user = plat::cut_cp936(user, kMaxUserName);
  Bytes b;
  put_marker(b, 1);
  b.push_back(local ? 1 : 0);
  // The length byte counts the whole frame: five marker bytes, type, local flag and itself make 8,
  // so the user "op" gives 10.
  b.push_back(uint8_t(8 + user.size()));
  b.insert(b.end(), user.begin(), user.end());
  return b;
}

Bytes BuildCommandFrame(const PtzCommandFrame& f) {
  Bytes b;
  put_marker(b, 2);
  b.push_back(f.code);
  b.push_back(f.speed);
  put16(b, f.monitor);
  put16(b, f.camera);
  put16(b, f.preset);
  put16(b, f.aux);
  b.push_back(f.idle_code ? 1 : 0);
  b.push_back(f.pressed ? 1 : 0);
  return b;
}

Bytes PtzDiagFrame(std::string_view text) {
  // 248 text bytes and the 7-byte head make 255, the most the length byte can hold.
  if (text.size() > kMaxDiagText) return {};
  Bytes b;
  put_marker(b, 3);
  b.push_back(uint8_t(kDiagHead + text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

Bytes BuildLoginReply(const PtzLoginReply& r) {
  Bytes b;
  put_marker(b, 1);
  b.push_back(r.status);
  if (r.status != 0) {
    b.push_back(uint8_t(kReplyHead));
    return b;
  }
  // Cut to 229 bytes, so that with the 26 bytes before it the length byte does not wrap.
  const std::string mode = r.mode_text.substr(0, 255 - kReplyFull);
  b.push_back(uint8_t(kReplyFull + mode.size()));
  b.push_back(r.mask_a);
  b.push_back(r.mask_b);
  b.push_back(r.monitor_min);
  put16(b, r.monitor_max);
  b.push_back(r.camera_min);
  put16(b, r.camera_max);
  b.push_back(r.preset_min);
  put16(b, r.preset_max);
  b.push_back(r.aux_min);
  put16(b, r.aux_max);
  b.push_back(r.speed_min);
  b.push_back(r.speed_max);
  b.push_back(r.speed_step);
  b.push_back(r.speed_pos);
  b.insert(b.end(), mode.begin(), mode.end());
  return b;
}

Bytes BuildServerEmptyFrame() {
  Bytes b;
  put_marker(b, 2);
  return b;
}

bool PtzReceiveRing::append(const uint8_t* p, size_t n) {
  // Checked before the first write, so a refused read leaves the ring as it was. One slot stays
  // free because equal positions mean empty.
  if (n > room()) return false;
  for (size_t i = 0; i < n; ++i) {
    buf_[write_] = p[i];
    write_ = uint16_t((write_ + 1) & (kSize - 1));
  }
  return true;
}

Bytes PtzReceiveRing::pending_bytes() const {
  Bytes out(pending());
  // Unrolls the ring, so a marker or field that wraps from 1023 to 0 is contiguous for the parser.
  for (size_t i = 0; i < out.size(); ++i) out[i] = buf_[(read_ + i) & (kSize - 1)];
  return out;
}

void PtzReceiveRing::consume(size_t n) {
  n = std::min<size_t>(n, pending());
  read_ = uint16_t((read_ + n) & (kSize - 1));
}

PtzFrame ParseStep(PtzReceiveRing& ring) {
  PtzFrame f;
  for (;;) {
    const Bytes b = ring.pending_bytes();
    const auto at = std::search(b.begin(), b.end(), kMarker, kMarker + kMarkerLen);
    if (at == b.end()) {
      // No frame starts in what is here: keep only what may begin a marker.
      ring.consume(b.size() - marker_prefix_at_end(b));
      return f;
    }
    // Drops the bytes before the marker and copies again, so that the fixed offsets below count
    // from the marker.
    if (at != b.begin()) {
      ring.consume(size_t(at - b.begin()));
      continue;
    }
    if (b.size() <= kMarkerLen) return f;
    const uint8_t type = b[kMarkerLen];
    // Type 2 from the server has no length byte, so six bytes complete it.
    if (type == 2) {
      ring.consume(kMarkerLen + 1);
      f.kind = PtzFrame::Empty;
      return f;
    }
    if (type == 1) {
      if (b.size() < kReplyHead) return f;
      const size_t len = b[7];
      if (len < kReplyHead) {  // not a frame: look for the next marker
        // Dropping just the "$" keeps this marker from matching again, while a real marker in the
        // following bytes can still be found.
        ring.consume(1);
        continue;
      }
      // Nothing is consumed, so the next call parses the same frame again from its marker.
      if (len > b.size()) return f;
      PtzLoginReply& r = f.reply;
      r.status = b[6];
      if (r.status == 0) {
        if (len < kReplyFull) {
          ring.consume(len);
          f.kind = PtzFrame::Malformed;
          return f;
        }
        r.mask_a = b[8];
        r.mask_b = b[9];
        r.monitor_min = b[10];
        r.monitor_max = get16(b, 11);
        r.camera_min = b[13];
        r.camera_max = get16(b, 14);
        r.preset_min = b[16];
        r.preset_max = get16(b, 17);
        r.aux_min = b[19];
        r.aux_max = get16(b, 20);
        r.speed_min = b[22];
        r.speed_max = b[23];
        r.speed_step = b[24];
        r.speed_pos = b[25];
        // Whatever follows the 26 fixed bytes is the text: a length of 30 gives four bytes, 26
        // gives none.
        r.mode_text.assign(b.begin() + kReplyFull, b.begin() + long(len));
      }
      ring.consume(len);
      f.kind = PtzFrame::LoginReply;
      return f;
    }
    if (type == 3) {
      if (b.size() < kDiagHead) return f;
      const size_t len = b[6];
      if (len < kDiagHead) {
        ring.consume(1);
        continue;
      }
      if (len > b.size()) return f;
      f.text.assign(b.begin() + kDiagHead, b.begin() + long(len));
      ring.consume(len);
      f.kind = PtzFrame::Diag;
      return f;
    }
    ring.consume(1);  // an unknown type: the marker began no frame
  }
}

}  // namespace tiltpad
