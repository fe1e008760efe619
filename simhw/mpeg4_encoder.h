// MPEG-4 Part 2 picture encoder over xvidcore: I and P pictures only, a key
// picture on request or every key_interval pictures, and a simple rate
// control that keeps the average near the bit rate without going below the
// quantiser asked for. Every key picture begins with the video-object start
// code 00 00 01 00 followed by the VOL header, so a decoder can join there.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace simhw {

struct Mpeg4Params {
  int width = 352;
  int height = 288;
  int fps = 25;           // pictures per second coded (time base)
  int key_interval = 25;  // pictures from one key picture to the next (>= 1)
  int bitrate = 500000;   // bits per second; 0 = constant quantiser
  int quantiser = 0;      // 1..31 floor of the quantiser; 0 = 2
  int quality = 0;        // 0..7, motion search effort
  friend bool operator==(const Mpeg4Params&, const Mpeg4Params&) = default;
};

class Mpeg4Encoder {
 public:
  Mpeg4Encoder();
  ~Mpeg4Encoder();
  Mpeg4Encoder(const Mpeg4Encoder&) = delete;
  Mpeg4Encoder& operator=(const Mpeg4Encoder&) = delete;

  // (Re)creates the encoder; the next picture is a key picture.
  bool open(const Mpeg4Params& p);
  bool is_open() const;
  const Mpeg4Params& params() const { return params_; }
  // Changes the rate settings without a new VOL.
  void set_rate(int fps, int key_interval, int bitrate, int quantiser);

  // Encodes one I420 picture of the open size. out receives the picture;
  // *key tells whether it is a key picture. False on an encoder failure.
  bool encode(const uint8_t* i420, bool force_key, std::vector<uint8_t>& out, bool* key);
  // The picture after this one is a key picture; the quantiser floor rises
  // (used when a picture did not fit the ring).
  void back_off();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Mpeg4Params params_;
};

// True when data is a key picture as this encoder writes them.
inline bool is_key_picture(const uint8_t* d, size_t n) {
  return n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0;
}

}  // namespace simhw
