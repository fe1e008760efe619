// Recompression on loopback: raw pictures from the simulated camera are
// compressed to MPEG-4 V2 for the viewer, and the frames it receives decode
// with libavcodec to pictures close to the camera's.
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "outside/vcodec/tests/mp42_reference_decoder.h"
#include "picture_fixture.h"

using namespace picturetest;

namespace {

constexpr int W = 352, H = 288;

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The remote client's request: data rate 2888 kbit/s as the double at [48],
// quality 75, key interval 8, and the rest of its codec state filled with
// bytes no codec of this server could use.
Bytes recompress_request() {
  vidlink::ChannelRequest r;
  r.channel = 0;
  r.fourcc = vidlink::fourcc("MP42");
  r.width = 384;
  r.height = 288;
  r.codec_state_size = 120;
  r.codec_state.fill(0xEE);
  const double rate = 2888.0;
  std::memcpy(r.codec_state.data() + 8, &rate, sizeof rate);
  vidlink::put_i32(r.codec_state.data() + 16, 75);
  vidlink::put_i32(r.codec_state.data() + 20, 8);
  const auto b = r.build();
  return Bytes(b.begin(), b.end());
}

struct Recompress : PictureServer {
  simhw::Camera cam{simhw::CameraConfig{}};
  std::vector<Bytes> sources;
  Bytes picture(uint64_t n) {
    Bytes p(kRawCifFrameSize);
    EXPECT_TRUE(cam.render(n, W, H, p.data()));
    return p;
  }
  uint32_t ahead() {
    return with_slot(0, [](ClientSlot& s) { return s.compressed_count - s.sent_count; });
  }
};

}  // namespace

TEST_F(Recompress, ViewerReceivesMp42ThatDecodesCloseToTheCamera) {
  set_option(&ServerOptions::recompress);  // taken into the slot at its request
  Bytes param;
  auto v = viewer(0, &param, recompress_request());
  const auto vp = vidlink::VideoParamPacket::parse(param.data());
  EXPECT_EQ(vp.fourcc, vidlink::fourcc("mp42"));
  EXPECT_EQ(vp.width, 352u);
  EXPECT_EQ(vp.height, 288u);
  ASSERT_TRUE(with_slot(0, [](ClientSlot& s) { return s.sequence_started; }));

  ClientReader r;
  vcodectest::Mp42ReferenceDecoder dec;
  Bytes luma;
  for (uint64_t i = 0; i < 12; ++i) {
    sources.push_back(picture(i));
    Fill_Bit_Data(1, 1, int(kRawCifFrameSize), sources.back().data(), 0, 0);
    ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() == i + 1; })) << i;
    const auto& f = r.got.frames.back();
    EXPECT_EQ(f.key, i % 8 == 0) << i;
    ASSERT_TRUE(dec.decode(f.data, luma)) << i;
    EXPECT_EQ(simhw::read_burnt_in_counter(luma.data(), W, H), int64_t(i));
    EXPECT_GE(psnr(luma.data(), sources.back().data(), size_t(W) * H), 30.0) << i;
  }
  // Pictures of another size are ignored.
  const uint32_t before = with_slot(0, [](ClientSlot& s) { return s.compressed_count; });
  Fill_Bit_Data(1, 1, 126720, sources[0].data(), 0, 0);
  EXPECT_EQ(with_slot(0, [](ClientSlot& s) { return s.compressed_count; }), before);
}

TEST_F(Recompress, NeverMoreThanTwoPicturesAheadOfSending) {
  set_option(&ServerOptions::recompress);
  auto v = viewer(0, nullptr, recompress_request());
  // Virtual time stands still: the worker has one tick's budget, less than a
  // key picture, so what is offered piles up against the limit.
  for (uint64_t i = 0; i < 6; ++i) {
    const Bytes p = picture(i);
    Fill_Bit_Data(1, 1, int(kRawCifFrameSize), p.data(), 0, 0);
    EXPECT_LE(ahead(), 2u) << i;
  }
  EXPECT_LE(with_slot(0, [](ClientSlot& s) { return s.compressed_count; }), 3u);
}

TEST_F(Recompress, EncryptScramblesRecompressedPictures) {
  set_option(&ServerOptions::recompress);
  set_option(&ServerOptions::encrypt);
  auto v = viewer(0, nullptr, recompress_request());
  ClientReader r;
  const Bytes p = picture(0);
  Fill_Bit_Data(1, 1, int(kRawCifFrameSize), p.data(), 0, 0);
  ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() == 1; }));
  Bytes data = r.got.frames[0].data;
  vcodectest::Mp42ReferenceDecoder dec;
  Bytes luma;
  // As received the picture does not decode to the camera's; unscrambled it does.
  vidlink::scramble_picture(data.data(), data.size());
  ASSERT_TRUE(dec.decode(data, luma));
  EXPECT_EQ(simhw::read_burnt_in_counter(luma.data(), W, H), 0);
  EXPECT_EQ(r.got.frames[0].data[0], uint8_t(data[0] ^ vidlink::kPictureScramble));
}

TEST_F(Recompress, HostPicturesAndSpeechOfKindOne) {
  // Net channel 1 becomes a host channel of kind 1: a 16-bit RGB picture of
  // 384 x 288 and a speech block buffer with its producer's position.
  std::vector<uint16_t> rgb(384 * 288);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint16_t(((i % 384) / 12) << 10 | ((i / 384) / 9) << 5);
  std::vector<uint8_t> speech(128 * 4096);
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = uint8_t(i * 31);
  uint32_t position = 1000 + 8 * (5 + 2);  // block 5 is the producer's
  std::vector<VideoOptionRecord> recs = vidhosttest::card_records();
  recs[0].kind = 1;
  recs[0].picture = rgb.data();
  recs[0].width = 384;
  recs[0].height = 288;
  recs[0].speech_buffer = speech.data();
  recs[0].speech_base = 1000;
  recs[0].speech_counter = &position;
  ASSERT_EQ(Create_Video_Servoice(recs.data()), 0);
  set_switch("UsePassword", 1);
  add_user("v", "pw", 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
  Bytes param;
  auto v = viewer(0, &param, recompress_request(), "pw");
  const auto vp = vidlink::VideoParamPacket::parse(param.data());
  EXPECT_EQ(vp.fourcc, vidlink::fourcc("mp42"));
  EXPECT_EQ(vp.width, 384u);
  ClientReader r;
  verify(v, r);
  EXPECT_EQ(Do_Server_Thread(1, 1), 0);  // speech still off: the block index follows
  send_all(v, message_bytes(vidlink::MsgAudioSend, 1));
  ASSERT_TRUE(pump_until([&] { return with_slot(0, [](ClientSlot& s) { return s.speech_on; }); }));
  with_slot(0, [](ClientSlot& s) { return s.speech_threshold = 100; });
  std::atomic_ref<uint32_t>(position).store(1000 + 8 * (5 + 3 + 2));  // three new blocks
  EXPECT_EQ(Do_Server_Thread(1, 1), 0);
  ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() >= 1 && !r.got.audio.empty(); }));
  EXPECT_TRUE(r.got.frames[0].key);
  // Three blocks of 255 samples: nine whole 10 ms frames of G.729A.
  EXPECT_EQ(r.got.audio[0].size(), 90u);
  // The picture decodes at the host's size.
  const AVCodec* d = avcodec_find_decoder(AV_CODEC_ID_MSMPEG4V2);
  AVCodecContext* ctx = avcodec_alloc_context3(d);
  ctx->width = 384;
  ctx->height = 288;
  ASSERT_EQ(avcodec_open2(ctx, d, nullptr), 0);
  Bytes data = r.got.frames[0].data;
  data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  p->data = data.data();
  p->size = int(r.got.frames[0].data.size());
  EXPECT_EQ(avcodec_send_packet(ctx, p), 0);
  EXPECT_EQ(avcodec_receive_frame(ctx, f), 0);
  EXPECT_EQ(f->width, 384);
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&ctx);
}
