// The card controller's keyed block read, both sides: the request frame the
// recorder sends and the scrambling of the reply. The recorder's link
// unscrambles what the controller scrambled; the simulated controller
// includes this header so that both use the same frame and constant.
//
// Request: a header byte S x 32 (the shift S, 1..6, in bits 5-7), then the
// seven bytes "$KZC:", selector, 'R' made eight by inserting one byte at
// index S - 1, each sent XOR the key K (0..254); the inserted byte travels
// as K itself. Reply: N bytes scrambled with a rolling key that starts at K
// and with S + kKeyedReplyConstant, after the plain bytes were rotated left
// as one bit string by K mod 8 bits.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace rec::controller_frame {

// The link's one-byte constant of the reply scrambling.
inline constexpr uint8_t kKeyedReplyConstant = 0x5A;
inline constexpr uint8_t kMarker[5] = {'$', 'K', 'Z', 'C', ':'};

inline uint8_t rotl1(uint8_t v) { return uint8_t(v << 1 | v >> 7); }
inline uint8_t rotr1(uint8_t v) { return uint8_t(v >> 1 | v << 7); }

// The rolling key after byte i.
inline uint8_t next_key(uint8_t r, size_t i) {
  r = rotl1(r);
  r = uint8_t(r << 4 | r >> 4);
  r = uint8_t(-r);
  r = rotr1(r);
  return uint8_t(r ^ uint8_t(i + 1));
}

// The nine bytes of a request for selector with key k and shift s.
inline std::array<uint8_t, 9> request(uint8_t selector, uint8_t k, uint8_t s) {
  std::array<uint8_t, 7> plain = {kMarker[0], kMarker[1], kMarker[2], kMarker[3], kMarker[4], selector, 'R'};
  std::array<uint8_t, 9> out{};
  out[0] = uint8_t(s << 5);
  size_t from = 0;
  for (size_t i = 0; i < 8; ++i) out[i + 1] = i == size_t(s - 1) ? k : uint8_t(plain[from++] ^ k);
  return out;
}

struct Request {
  uint8_t selector, key, shift;
};
// The controller's reading of nine request bytes; nullopt when they are not
// a keyed read.
inline std::optional<Request> parse_request(const uint8_t* b) {
  const uint8_t s = b[0] >> 5;
  if (s < 1 || s > 6 || (b[0] & 0x1F) != 0) return std::nullopt;
  const uint8_t k = b[s];  // byte index s - 1 of the eight
  std::array<uint8_t, 7> plain{};
  size_t to = 0;
  for (size_t i = 0; i < 8; ++i)
    if (i != size_t(s - 1)) plain[to++] = uint8_t(b[i + 1] ^ k);
  for (size_t i = 0; i < 5; ++i)
    if (plain[i] != kMarker[i]) return std::nullopt;
  if (plain[6] != 'R') return std::nullopt;
  return Request{plain[5], k, s};
}

// Reply bytes as received -> the controller's data.
inline std::vector<uint8_t> unscramble(const std::vector<uint8_t>& b, uint8_t k, uint8_t s) {
  const size_t n = b.size();
  std::vector<uint8_t> t(n), out(n);
  uint8_t r = k;
  for (size_t i = 0; i < n; ++i) {
    t[i] = uint8_t(b[i] ^ r ^ uint8_t(s + kKeyedReplyConstant));
    r = next_key(r, i);
  }
  const unsigned rot = k % 8;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t prev = t[i == 0 ? n - 1 : i - 1];
    out[i] = rot == 0 ? t[i] : uint8_t(t[i] >> rot | prev << (8 - rot));
  }
  return out;
}

// The controller's data -> the reply bytes it clocks out.
inline std::vector<uint8_t> scramble(const std::vector<uint8_t>& data, uint8_t k, uint8_t s) {
  const size_t n = data.size();
  std::vector<uint8_t> t(n), b(n);
  const unsigned rot = k % 8;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t next = data[i + 1 == n ? 0 : i + 1];
    t[i] = rot == 0 ? data[i] : uint8_t(data[i] << rot | next >> (8 - rot));
  }
  uint8_t r = k;
  for (size_t i = 0; i < n; ++i) {
    b[i] = uint8_t(t[i] ^ r ^ uint8_t(s + kKeyedReplyConstant));
    r = next_key(r, i);
  }
  return b;
}

}  // namespace rec::controller_frame
