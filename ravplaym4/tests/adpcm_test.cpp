// The engine's IMA ADPCM sound, as a played file hands it to the
// decoded-data callback, checked against libavcodec's IMA ADPCM decoder of
// the same payloads (the Simon & Schuster Interactive flavour: high nibble
// first, no block head, the state carried from packet to packet and starting
// at zero, the reference step rule).
#include <cmath>
#include <fstream>
#include <mutex>
#include <vector>

#include "ravplaym4/tests/playback_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

using playtest::PlayerRig;
using ravplay::port;

std::mutex g_mu;
std::vector<int16_t> g_pcm;
int g_sound_calls = 0;
void on_decoded(int32_t, char* data, int32_t size, PLAYM4_FRAME_INFO* info, int32_t, int32_t) {
  if (info->kind != 101) return;
  std::lock_guard lk(g_mu);
  ++g_sound_calls;
  const size_t at = g_pcm.size();
  g_pcm.resize(at + size_t(size) / 2);
  std::memcpy(g_pcm.data() + at, data, size_t(size));
}

// Decodes one run of payloads, from a fresh state, with libavcodec.
std::vector<int16_t> av_decode(const std::vector<uint8_t>& payload) {
  std::vector<int16_t> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_SSI);
  EXPECT_NE(codec, nullptr);
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 8000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  EXPECT_EQ(av_new_packet(pkt, int(payload.size())), 0);
  std::memcpy(pkt->data, payload.data(), payload.size());
  EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, frame) == 0) {
    EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16);
    const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
    out.insert(out.end(), s, s + frame->nb_samples);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

class PlayerAdpcm : public PlayerRig {};

TEST_F(PlayerAdpcm, SoundMatchesAnIndependentImaDecoder) {
  // Sound that walks the whole step table: silence, a quiet tone, full-scale
  // steps (the predictor clamps at both ends) and noise.
  std::vector<int16_t> source;
  uint32_t x = 12345;
  for (int i = 0; i < 48000; ++i) {
    const int part = i / 8000;
    int v = 0;
    if (part == 1) v = int(300 * std::sin(i * 0.05));
    if (part == 2) v = (i / 40) % 2 ? 32767 : -32768;
    if (part == 3 || part == 5) {
      x = x * 1664525u + 1013904223u;
      v = int16_t(x >> 16);
    }
    if (part == 4) v = int(20000 * std::sin(i * 0.9));
    source.push_back(int16_t(v));
  }
  const auto pcm_file = root_.path() / "source.pcm";
  {
    std::ofstream f(pcm_file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size() * 2));
  }
  auto o = coded(150, mzq4::kContentBoth);
  o.pcm_path = pcm_file.string();
  const std::string name = make(o);
  auto bytes = plat::read_file(name, 64u << 20);
  ASSERT_TRUE(bytes);

  // The sound payloads in file order, in runs that begin with a fresh state.
  std::vector<std::vector<uint8_t>> runs;
  size_t subs = 0;
  for (const mzq4gen::LaidBlock& b : mzq4gen::laid_blocks(*bytes, mzq4::kFileHeadSize)) {
    for (const auto& sub : b.subs) {
      if (!mzq4::is_sound_sub(sub.type)) continue;
      if (sub.type == mzq4::kSubSoundFresh || runs.empty()) runs.emplace_back();
      runs.back().insert(runs.back().end(), bytes->data() + sub.payload,
                         bytes->data() + sub.payload + sub.length);
      ++subs;
    }
  }
  ASSERT_EQ(subs, 150u);
  ASSERT_EQ(runs.size(), 15u);  // a fresh state at each key block
  std::vector<int16_t> expected;
  for (const auto& run : runs) {
    auto d = av_decode(run);
    ASSERT_EQ(d.size(), run.size() * 2);
    expected.insert(expected.end(), d.begin(), d.end());
  }

  {
    std::lock_guard lk(g_mu);
    g_pcm.clear();
    g_sound_calls = 0;
  }
  const int n = 7;
  ASSERT_TRUE(Rav_PlayM4_OpenFile(n, name.c_str()));
  ASSERT_TRUE(Rav_PlayM4_SetDecCallBack(n, on_decoded));
  ASSERT_TRUE(Rav_PlayM4_Play(n, 0));
  ASSERT_TRUE(wait_for([&] { return port(n).end_reported.load(); }));
  EXPECT_TRUE(Rav_PlayM4_Stop(n));
  std::lock_guard lk(g_mu);
  EXPECT_EQ(g_sound_calls, 150);
  ASSERT_EQ(g_pcm.size(), expected.size());
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) differing += g_pcm[i] != expected[i];
  EXPECT_EQ(differing, 0u);
  // The run really reached both ends of the sample range.
  EXPECT_EQ(*std::max_element(expected.begin(), expected.end()), 32767);
  EXPECT_EQ(*std::min_element(expected.begin(), expected.end()), -32768);
}

}  // namespace
