/*
 * Encodes two seconds of pictures and speech from a simulated camera and keeps the result for the
 * life of the process. Callers that pass the same size, rates and source share one clip through a
 * static map.
 */
#include "simhw/replay_clip.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"

namespace simhw {

std::shared_ptr<const ReplayClip> replay_clip(int w, int h, int fps, int key_interval,
                                              int bitrate, const std::string& source) {
  static std::mutex mu;
  static std::map<std::tuple<int, int, int, int, int, std::string>,
                  std::shared_ptr<const ReplayClip>>
      clips;
  // Held during the whole build, so a second caller waits and then finds the clip instead of
  // encoding it again.
  std::lock_guard lk(mu);
  auto k = std::make_tuple(w, h, fps, key_interval, bitrate, source);
  auto it = clips.find(k);
  if (it != clips.end()) return it->second;

  auto clip = std::make_shared<ReplayClip>();
  const int seconds = 2;
  CameraConfig cc;
  cc.channel = 0;
  cc.source = source;
  cc.fps = fps;
  Camera cam(cc);
  Mpeg4Encoder enc;
  Mpeg4Params p;
  p.width = w;
  p.height = h;
  p.fps = fps;
  p.key_interval = key_interval;
  p.bitrate = bitrate;
  // If opening fails, or encoding fails at the first picture, the picture list stays empty and is
  // cached so. Callers must test for that before taking a position modulo its size.
  if (enc.open(p)) {
    std::vector<uint8_t> pic(i420_size(w, h));
    for (int i = 0; i < seconds * fps; ++i) {
      cam.render(static_cast<uint64_t>(i), w, h, pic.data());
      ReplayPicture rp;
      if (!enc.encode(pic.data(), false, rp.data, &rp.key)) break;
      clip->pictures.push_back(std::move(rp));
    }
  }
  SpeechCodec codec;
  const int frames = seconds * 100;
  for (int i = 0; i < frames; ++i) {
    std::array<int16_t, kSpeechFrameSamples> in{};
    speech_source(0, static_cast<uint64_t>(i) * kSpeechFrameSamples, in.data(), kSpeechFrameSamples);
    std::array<uint8_t, kSpeechFrameBytes> f{};
    std::array<int16_t, kSpeechFrameSamples> out{};
    codec.code(in.data(), f.data(), out.data());
    clip->speech.push_back(f);
    clip->pcm.push_back(out);
  }
  clips[k] = clip;
  return clip;
}

}  // namespace simhw
