// The encoder-board processor program driven through the host library calls
// and the shared block directly, on virtual time.
#include <gtest/gtest.h>

extern "C" {
#include <bcg729/decoder.h>
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <memory>

#include "platform/clock.h"
#include "platform/testing/temp_root.h"
#include "simhw/camera.h"
#include "simhw/i2c_bus.h"
#include "simhw/processor_manager.h"
#include "simhw/sim_config.h"
#include "simhw/surfaces.h"
#include "simhw/tests/sim_host.h"

namespace {

using namespace simtest;
using encboard::DspSharedBlock;

// Decodes MPEG-4 Part 2 pictures with libavcodec.
class Decoder {
 public:
  // The thread count has to be set before the codec is opened. One thread avoids the delay of
  // frame threading, which decode() relies on when it expects a picture straight after each
  // packet. A failed open is kept in ok_ for the test to check.
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->thread_count = 1;
    ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  bool ok() const { return ok_; }
  // Decodes one picture into I420 (w x h); false when no picture came out.
  bool decode(const std::vector<uint8_t>& data, std::vector<uint8_t>* out, int* w, int* h) {
    // libavcodec may read beyond the end of the data, so the copy gets zeroed padding that the
    // packet size leaves out. The packet is not reference counted, so libavcodec copies what it
    // needs and the local buffer may go when this call returns.
    std::vector<uint8_t> buf(data);
    buf.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt_->data = buf.data();
    pkt_->size = static_cast<int>(data.size());
    if (avcodec_send_packet(ctx_, pkt_) < 0) return false;
    if (avcodec_receive_frame(ctx_, frame_) < 0) return false;
    *w = frame_->width;
    *h = frame_->height;
    out->resize(simhw::i420_size(*w, *h));
    uint8_t* dst = out->data();
    // Rows are copied one at a time because linesize may be larger than the width. The result is
    // packed: for 352 x 288, 101376 luma bytes and then two chroma planes of 25344 each.
    for (int p = 0; p < 3; ++p) {
      int pw = p ? *w / 2 : *w, ph = p ? *h / 2 : *h;
      for (int y = 0; y < ph; ++y) {
        std::memcpy(dst, frame_->data[p] + y * frame_->linesize[p], pw);
        dst += pw;
      }
    }
    return true;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool ok_ = false;
};

// Decodes the chunks from `first` on, in order: each gives a picture of
// w x h.
void expect_pictures_of_size(Decoder& dec, const std::vector<Chunk>& chunks, size_t first, int w, int h,
                             const char* what) {
  // `first` should be a key picture, as a fresh decoder has no reference for any other. An ASSERT
  // here only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  for (size_t i = first; i < chunks.size(); ++i) {
    std::vector<uint8_t> out;
    int pw = 0, ph = 0;
    ASSERT_TRUE(dec.decode(chunks[i].data, &out, &pw, &ph)) << what;
    EXPECT_EQ(pw, w) << what;
    EXPECT_EQ(ph, h) << what;
  }
}

// Peak signal-to-noise ratio in dB, higher meaning closer. An error of 8 in every sample gives 10
// * log10(65025 / 64), about 30.1, which is close to the limit used below.
double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  // Identical pictures would divide by zero; 99 stands for a perfect match.
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * n / se);
}

// Fixture that runs processor programs on a virtual clock, so frame periods pass only when a test
// advances it. Clock, configuration and alarm chips are process-wide, so SetUp puts them into a
// known state and TearDown releases them.
class ProcessorProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<plat::VirtualClock>(plat::WallTime{} + std::chrono::hours(24 * 365 * 30));
    plat::set_clock(clock_.get());
    simhw::SimConfig cfg;
    cfg.processors = 8;
    simhw::set_sim_config_for_test(cfg);
    simhw::alarm_chips_reset();
  }
  void TearDown() override {
    // The hosts go first because they hold a bare pointer to the clock. The global clock is then
    // detached before clock_ is destroyed, so nothing is left pointing at it.
    hosts_.clear();
    simhw::set_sim_config_for_test(std::nullopt);
    plat::set_clock(nullptr);
    clock_.reset();
  }
  // Makes a new host on every call, even for a number used before, which is how a test restarts a
  // processor. The vector holds pointers, so references handed out earlier stay valid when it
  // grows.
  SimHost& host(uint32_t n) {
    hosts_.push_back(std::make_unique<SimHost>(n, clock_.get()));
    return *hosts_.back();
  }
  // Changes a copy of the current configuration, so settings already made, such as the 8
  // processors, survive. Values a program reads at its start need this call before bring_up().
  void configure(const std::function<void(simhw::SimConfig&)>& f) {
    simhw::SimConfig cfg = simhw::sim_config();
    f(cfg);
    simhw::set_sim_config_for_test(cfg);
  }
  // The camera the program of processor n shows (same clock start).
  simhw::Camera camera(uint32_t n, int fps = 25) {
    simhw::CameraConfig cc;
    cc.channel = static_cast<int>(n) + 1;
    cc.fps = fps;
    // The start time is taken at the moment of the call. Create the camera before advancing the
    // clock, or its burnt-in time no longer matches the program's pictures.
    plat::LocalTime lt = plat::local_time();
    cc.clock_start = lt.hour * 3600 + lt.minute * 60 + lt.second;
    return simhw::Camera(cc);
  }

  vqltest::TempRoot root_;
  std::unique_ptr<plat::VirtualClock> clock_;
  std::vector<std::unique_ptr<SimHost>> hosts_;
};

TEST_F(ProcessorProgramTest, FourProcessorsComeUpAndSendANoticeEveryFramePeriod) {
  std::vector<SimHost*> hs;
  for (uint32_t n = 0; n < 4; ++n) {
    SimHost& h = host(n);
    std::string step;
    ASSERT_TRUE(h.bring_up(&step)) << "processor " << n << " failed at " << step;
    EXPECT_EQ(word_load(h.block()->RegStatu) & 7u, 1u) << "PAL written at start";
    hs.push_back(&h);
  }
  for (int k = 0; k < 5; ++k) {
    // One advance serves all four processors, since they share the clock. 40 ms is one PAL frame
    // period.
    clock_->advance(std::chrono::milliseconds(40));
    for (auto* h : hs) EXPECT_TRUE(h->wait_signal(10000)) << "notice " << k << " of " << h->number();
  }
  // No notice before the next frame period.
  clock_->advance(std::chrono::milliseconds(20));
  for (auto* h : hs) EXPECT_FALSE(h->wait_signal(100));
}

TEST_F(ProcessorProgramTest, PicturesDecodeWithKeyPicturesAtTheIntervalAndOnRequest) {
  SimHost& h = host(0);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  // Key interval 10, quantiser 3, bit rate 1 Mbit/s.
  word_store(b->RegStatu, (word_load(b->RegStatu) & 7u) | (10u << 11) | (3u << 20));
  word_store(b->Bitrat, 1000000);
  comm_set(*b, StreamOn);
  Decoder dec;
  ASSERT_TRUE(dec.ok());
  simhw::Camera cam = camera(0);
  std::vector<Chunk> chunks;
  std::vector<bool> key_after_request;
  int pictures = 0;
  for (int k = 0; k < 45; ++k) {
    // Set before the notice is awaited, so the picture of this very notice must answer the
    // request.
    if (k == 25) comm_set(*b, KeyPictureRequest);
    ASSERT_TRUE(h.next_notice());
    int count = 0;
    // Remembers where this notice's chunks begin, as take_video appends to the list.
    size_t before = chunks.size();
    ASSERT_GE(h.take_video(&chunks, &count), 0);
    EXPECT_LE(count, 25);
    if (k == 25) {
      ASSERT_GT(chunks.size(), before);
      EXPECT_EQ(chunks[before].id, "00db") << "key picture request honoured on the next picture";
      EXPECT_EQ(comm_flags(*b) & KeyPictureRequest, 0u) << "request bit taken";
    }
  }
  ASSERT_GE(chunks.size(), 40u);
  // Counts pictures from the last key picture, that one included. It is 1 at picture 0 and 10 at
  // picture 9, so picture 10 may be a key. The request at 25 restarts the count, which puts the
  // keys at 0, 10, 20, 25 and 35.
  int since_key = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    ASSERT_TRUE(c.id == "00db" || c.id == "00dc") << c.id;
    EXPECT_GE(c.data.size(), 32u);
    EXPECT_LT(c.data.size(), 0x20000u);
    bool key = c.id == "00db";
    if (key) {
      // Each key picture must carry the stream headers, so that a decoder can start there: first a
      // video-object start code, then a VOL start code, whose last byte is 0x20 to 0x2F.
      ASSERT_GE(c.data.size(), 8u);
      EXPECT_EQ(c.data[0], 0);
      EXPECT_EQ(c.data[1], 0);
      EXPECT_EQ(c.data[2], 1);
      EXPECT_EQ(c.data[3], 0);
      EXPECT_EQ(c.data[4], 0);
      EXPECT_EQ(c.data[5], 0);
      EXPECT_EQ(c.data[6], 1);
      EXPECT_EQ(c.data[7] & 0xF0, 0x20) << "VOL header follows the video-object start code";
      EXPECT_TRUE(i == 0 || since_key == 10 || i == 25) << "key picture at " << i;
      since_key = 1;
    } else {
      ++since_key;
      EXPECT_LE(since_key, 10);
    }
    if (i == 0) EXPECT_TRUE(key) << "the stream starts with a key picture";
    std::vector<uint8_t> out;
    int w = 0, hgt = 0;
    ASSERT_TRUE(dec.decode(c.data, &out, &w, &hgt)) << "picture " << i;
    ASSERT_EQ(w, 352);
    ASSERT_EQ(hgt, 288);
    // The frame number is read back from the decoded picture itself, so the comparison uses the
    // right source frame without assuming that chunk i holds frame i. A negative result means the
    // counter could not be read.
    int64_t frame = simhw::read_burnt_in_counter(out.data(), w, hgt);
    ASSERT_GE(frame, 0) << "picture " << i;
    std::vector<uint8_t> src(simhw::i420_size(w, hgt));
    cam.render(static_cast<uint64_t>(frame), w, hgt, src.data());
    // Only luma is compared: w * hgt samples from the start of the I420 data.
    double p = psnr(out.data(), src.data(), static_cast<size_t>(w) * hgt);
    EXPECT_GE(p, 30.0) << "picture " << i;
    ++pictures;
  }
  EXPECT_EQ(pictures, static_cast<int>(chunks.size()));
}

TEST_F(ProcessorProgramTest, PictureSizesFollowRotationAndRecordMode) {
  struct Case {
    const char* what;
    int rotation;
    bool rec_mode;
    int w, h;
  } cases[] = {
      {"CIF", 0, false, 352, 288},
      {"rotated", 90, false, 288, 352},
      {"D1 record mode", 0, true, 704, 576},
  };
  SimHost& h = host(1);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  comm_set(*b, StreamOn);
  for (const Case& c : cases) {
    // The angle is stored before the request bit is raised, so the program finds it in place when
    // it sees the request.
    word_store(b->ResiveFlag2, c.rotation);
    comm_set(*b, RotateRequest);
    if (c.rec_mode) comm_set(*b, RecModeOn);
    else comm_clear(*b, RecModeOn);
    // A new decoder for each case, so that no picture of the previous size serves as a reference.
    Decoder dec;
    std::vector<Chunk> chunks;
    // Several notices, because pictures made before the change may still arrive at the old size.
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(h.next_notice());
      h.take_video(&chunks);
    }
    // From the first key picture after the change on, all pictures decode at
    // the new size.
    size_t i = 0;
    while (i < chunks.size() && chunks[i].id != "00db") ++i;
    // Without this check a run with no key picture would pass, as the helper would have nothing to
    // look at.
    ASSERT_LT(i, chunks.size()) << c.what;
    ASSERT_NO_FATAL_FAILURE(expect_pictures_of_size(dec, chunks, i, c.w, c.h, c.what));
  }
}

TEST_F(ProcessorProgramTest, HostRingResetRestartsAtZeroWithAKeyPicture) {
  SimHost& h = host(0);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  comm_set(*b, StreamOn);
  std::vector<Chunk> chunks;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(h.next_notice());
    h.take_video(&chunks);
  }
  // The first pass only zeroes the positions, the second also raises ResetDatBuffl. Both must give
  // the same restart.
  for (int how = 0; how < 2; ++how) {
    // The host drops its positions: Enc_len (and DatSavlen) to 0, and once
    // also ResetDatBuffl.
    word_store(b->Enc_len, 0u);
    word_store(b->DatSavlen, 0u);
    if (how == 1) word_store(b->ResetDatBuffl, 1u);
    // The host's own read position has to go back too, or it would look for the next run at the
    // old place in the ring.
    h.reset_video_position();
    chunks.clear();
    ASSERT_TRUE(h.next_notice());
    ASSERT_GT(h.take_video(&chunks), 0);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].id, "00db");
    // The program clears the flag once it has acted on it.
    EXPECT_EQ(word_load(b->ResetDatBuffl), 0u);
    // A further notice shows that the ring keeps filling normally after the restart.
    ASSERT_TRUE(h.next_notice());
    ASSERT_GT(h.take_video(&chunks), 0);
  }
}

TEST_F(ProcessorProgramTest, HeldPicturesWaitUntilTheHostTookTheRing) {
  SimHost& h = host(0);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  comm_set(*b, StreamOn);
  // The host does not take the ring for 30 notices.
  for (int k = 0; k < 30; ++k) ASSERT_TRUE(h.next_notice());
  std::vector<Chunk> chunks;
  int count = 0;
  ASSERT_GT(h.take_video(&chunks, &count), 0);
  // The first picture went into the ring at the first notice. The other 29 had to be held, because
  // the host had not yet taken that run.
  EXPECT_EQ(count, 1) << "nothing appended while the host had not taken the last run";
  // Held pictures then come in runs of at most 25.
  ASSERT_TRUE(h.next_notice());
  ASSERT_GT(h.take_video(&chunks, &count), 0);
  // About 30 pictures are waiting by now, so the limit of 25 per run takes effect.
  EXPECT_LE(count, 25);
  EXPECT_GE(count, 20);
  Decoder dec;
  // chunks was not cleared between the two takes, so the decoder starts with the key picture of
  // the first run and gets the held ones after it in order.
  for (auto& c : chunks) {
    std::vector<uint8_t> out;
    int w, hh;
    EXPECT_TRUE(dec.decode(c.data, &out, &w, &hh));
  }
}

TEST_F(ProcessorProgramTest, SpeechFramesDecodeToTheDeliveredPcm) {
  SimHost& h = host(2);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  comm_set(*b, AudioEncodeOn);
  // One decoder serves all notices: G.729 predicts from earlier frames, so a fresh one each time
  // would give different samples.
  bcg729DecoderChannelContextStruct* dec = initBcg729DecoderChannel();
  std::vector<uint8_t> all;
  double energy = 0;
  for (int k = 0; k < 25; ++k) {
    ASSERT_TRUE(h.next_notice());
    std::vector<uint8_t> speech;
    h.take_audio(&speech);
    // A speech frame is 10 bytes for 10 ms, or 80 samples, so a 40 ms period brings 4 frames.
    ASSERT_EQ(speech.size() % 10, 0u);
    EXPECT_EQ(speech.size(), 40u) << "4 frames per 40 ms";
    for (size_t i = 0; i < speech.size(); i += 10) {
      int16_t pcm[80];
      bcg729Decoder(dec, &speech[i], 10, 0, 0, 0, pcm);
      int16_t delivered[80];
      // SpeechPcm holds the frames of this notice one after another, 160 bytes each: frame 3
      // starts at byte 480. The comparison is exact, sample for sample.
      std::memcpy(delivered, b->SpeechPcm + (i / 10) * 160, 160);
      for (int s = 0; s < 80; ++s) {
        ASSERT_EQ(pcm[s], delivered[s]) << "notice " << k << " frame " << i / 10;
        energy += static_cast<double>(pcm[s]) * pcm[s];
      }
    }
    all.insert(all.end(), speech.begin(), speech.end());
  }
  closeBcg729DecoderChannel(dec);
  // 10 bytes stand for 80 samples, so bytes times 8 is the sample count and the quotient is the
  // mean square: 1000 bytes over the 25 notices make 8000 samples.
  EXPECT_GT(energy / (all.size() * 8), 1000.0) << "speech is not silence";
}

TEST_F(ProcessorProgramTest, MotionGridMarksOnlyTheMovingObject) {
  for (int rotated = 0; rotated < 2; ++rotated) {
    // Each orientation uses its own processor, so the second pass begins with a new program whose
    // first picture is frame 0 again.
    SimHost& h = host(rotated ? 4 : 3);
    ASSERT_TRUE(h.bring_up());
    DspSharedBlock* b = h.block();
    if (rotated) {
      word_store(b->ResiveFlag2, 90);
      comm_set(*b, RotateRequest);
    }
    word_store(b->MotionValu, 50);
    comm_set(*b, PrecisionChanged | MotionDetectOn);
    simhw::Camera cam = camera(h.number());
    // The grid has 396 cells in both orientations, but its row length changes: 22 columns by 18
    // rows upright, 18 by 22 rotated.
    const int w = rotated ? 288 : 352, hh = rotated ? 352 : 288, cols = w / 16;
    int marked_total = 0;
    for (int k = 0; k < 12; ++k) {
      ASSERT_TRUE(h.next_notice());
      // The first notices are not judged; at k = 0 there would be no frame k - 1 to compare with.
      if (k < 2) continue;
      uint8_t grid[396];
      // The program may write the grid while the test reads it, so each cell is loaded atomically.
      for (int i = 0; i < 396; ++i) grid[i] = std::atomic_ref<uint8_t>(b->MotionGrid[i]).load();
      // The picture of this notice is frame k; motion is between k-1 and k.
      simhw::Rect now = cam.object_rect(k, w, hh), before = cam.object_rect(k - 1, w, hh);
      // The burnt-in box changes along with the picture counter, so blocks touching it may rightly
      // be marked.
      simhw::Rect box = simhw::burnt_in_rect(w, hh);
      for (int i = 0; i < 396; ++i) {
        if (!grid[i]) continue;
        ++marked_total;
        // Cell number to block: upright, cell 25 is row 1, column 3, which covers x 48 to 64 and y
        // 16 to 32.
        int r = i / cols, c = i % cols;
        simhw::Rect mb{c * 16, r * 16, c * 16 + 16, r * 16 + 16};
        auto meets = [&](const simhw::Rect& o) {
          // The right and bottom edges are exclusive, so rectangles that merely touch do not meet.
          return !o.empty() && mb.left < o.right && o.left < mb.right && mb.top < o.bottom &&
                 o.top < mb.bottom;
        };
        EXPECT_TRUE(meets(now) || meets(before) || meets(box))
            << "motion at block " << c << "," << r << " away from the object (rotated " << rotated << ")";
      }
    }
    // An empty grid would pass all checks in the loop, so at least one mark is required.
    EXPECT_GT(marked_total, 0) << "the moving object shows in the grid (rotated " << rotated << ")";
  }
}

TEST_F(ProcessorProgramTest, RawPictureIsTheSourceAndHandedOverByTheFlag) {
  SimHost& h = host(0);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  simhw::Camera cam = camera(0);
  comm_set(*b, RawFrameOn);
  ASSERT_TRUE(h.next_notice());
  // Bit 0 is the handover: the program clears it when it stores a picture, the host sets it once
  // it has taken one. While it is clear, the stored picture is left alone.
  EXPECT_EQ(word_load(b->BmpFulFl) & 1u, 0u) << "a block starts with no picture taken... and the first stays";
  word_fetch_or(b->BmpFulFl, 1u);  // the host took it
  ASSERT_TRUE(h.next_notice());
  ASSERT_EQ(word_load(b->BmpFulFl) & 1u, 0u) << "a new picture was stored";
  // Copied before the next notice; 152064 is 352 * 288 * 3 / 2, one CIF picture in I420.
  std::vector<uint8_t> raw(b->RawCifFrame, b->RawCifFrame + 152064);
  int64_t frame = simhw::read_burnt_in_counter(raw.data(), 352, 288);
  ASSERT_GE(frame, 0);
  std::vector<uint8_t> src(152064);
  cam.render(static_cast<uint64_t>(frame), 352, 288, src.data());
  // The raw picture never went through the encoder, so it must match byte for byte instead of
  // within a PSNR limit.
  EXPECT_TRUE(raw == src) << "raw picture equals the source picture " << frame;
  // Not taken: the picture stays.
  ASSERT_TRUE(h.next_notice());
  EXPECT_EQ(simhw::read_burnt_in_counter(b->RawCifFrame, 352, 288), frame);
}

TEST_F(ProcessorProgramTest, PreviewLandsAtTheOffsetTheBlockNames) {
  for (simhw::PixelFormat fmt : {simhw::PixelFormat::Uyvy, simhw::PixelFormat::Yuy2}) {
    auto dd = simhw::DirectDraw::create();
    ASSERT_TRUE(dd);
    auto overlay = dd->create_overlay(1024, 768, fmt, 0);
    ASSERT_TRUE(overlay);
    // The block names the target by physical address, so the overlay's pixels must have one; 0
    // means they do not.
    uint32_t phys = simhw::physical_address(overlay->pixels());
    ASSERT_NE(phys, 0u);
    SimHost& h = host(fmt == simhw::PixelFormat::Uyvy ? 0 : 1);
    ASSERT_TRUE(h.bring_up());
    DspSharedBlock* b = h.block();
    const int left = 100, top = 51, pw = 352, ph = 288;
    write_overlay_words(*b, phys);
    // A byte offset into the overlay: a row is 1024 pixels of 2 bytes, so top 51 and left 100 give
    // 51 * 2048 + 200 = 104648.
    word_store(b->POffice, uint32_t(top * 2048 + left * 2));
    word_store(b->PreviewWidth, pw);
    word_store(b->PreviewHeight, ph);
    // Raised after offset and size are in place. The program clears it when it has taken them
    // over, which is checked at the end.
    word_store(b->SizeChgflg, 1u);
    comm_set(*b, PreviewOn);
    simhw::Camera cam = camera(h.number());
    ASSERT_TRUE(h.next_notice());  // picture 0
    std::vector<uint8_t> src(simhw::i420_size(352, 288));
    cam.render(0, 352, 288, src.data());
    // Luma is the second byte of each pixel in UYVY and the first in YUY2.
    const int yoff = fmt == simhw::PixelFormat::Uyvy ? 1 : 0;
    // Held while the pixels are compared, so the program cannot draw into them halfway through.
    simhw::PixelGuard g(overlay->pixel_mutex());
    const uint8_t* px = overlay->pixels();
    int mismatches = 0;
    for (int y = 0; y < ph; y += 7)
      for (int x = 0; x < pw; x += 5)
        mismatches += px[(top + y) * 2048 + (left + x) * 2 + yoff] != src[y * 352 + x];
    EXPECT_EQ(mismatches, 0) << simhw::format_name(fmt);
    // Nothing outside the preview rectangle.
    for (int y = 0; y < 768; y += 50) EXPECT_EQ(px[y * 2048 + (left - 1) * 2 + yoff], 0) << y;
    // The row just above the preview; the loop before it checks the column just to its left. A
    // wrong offset or pitch would show in one of them.
    for (int x = 0; x < 1024; x += 50) EXPECT_EQ(px[(top - 1) * 2048 + x * 2 + yoff], 0) << x;
    EXPECT_EQ(word_load(b->SizeChgflg), 0u);
  }
}

TEST_F(ProcessorProgramTest, StandardsAndReplayMode) {
  struct Case {
    const char* what;
    simhw::VideoStandard standard;
    bool replay;
    uint32_t std_bits;
    int period_ms, w, h;
  } cases[] = {
      {"NTSC live", simhw::VideoStandard::Ntsc, false, 2, 33, 352, 240},
      {"PAL replay", simhw::VideoStandard::Pal, true, 1, 40, 352, 288},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    // Done before the host is made, since the program takes its standard when it starts.
    configure([&](simhw::SimConfig& cfg) {
      cfg.standard = c.standard;
      cfg.replay = c.replay;
    });
    SimHost& h = host(n++);
    ASSERT_TRUE(h.bring_up()) << c.what;
    DspSharedBlock* b = h.block();
    EXPECT_EQ(word_load(b->RegStatu) & 7u, c.std_bits) << c.what;
    comm_set(*b, StreamOn | AudioEncodeOn);
    // No notice before the frame period has passed.
    clock_->advance(std::chrono::milliseconds(c.period_ms - 1));
    EXPECT_FALSE(h.wait_signal(100)) << c.what;
    Decoder dec;
    std::vector<Chunk> chunks;
    std::vector<uint8_t> speech;
    for (int k = 0; k < 60; ++k) {
      if (k == 31) comm_set(*b, KeyPictureRequest);
      ASSERT_TRUE(h.next_notice(std::chrono::milliseconds(k == 0 ? 1 : c.period_ms))) << c.what;
      size_t before = chunks.size();
      h.take_video(&chunks);
      h.take_audio(&speech);
      if (k == 31) {
        ASSERT_GT(chunks.size(), before);
        EXPECT_EQ(chunks[before].id, "00db") << c.what;
      }
    }
    EXPECT_GE(chunks.size(), 59u) << c.what;
    // Speech runs at 1 byte per millisecond: 60 periods of 33 ms give 1980 bytes, of 40 ms 2400.
    // The tolerance of 40 bytes is 4 frames.
    EXPECT_NEAR(static_cast<double>(speech.size()), 60.0 * c.period_ms, 40.0) << c.what;
    for (auto& ch : chunks) EXPECT_GE(ch.data.size(), 32u);
    ASSERT_NO_FATAL_FAILURE(expect_pictures_of_size(dec, chunks, 0, c.w, c.h, c.what));
  }
}

TEST_F(ProcessorProgramTest, TextLinesAreBurntInAtTheirPositions) {
  SimHost& h = host(0);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  simhw::Camera cam = camera(0);
  const char line_a[] = "12:34:56";
  // The pair is 16 pixels wide and the letter 8, hence the width of 24 checked below.
  const uint8_t line_b[] = {0xB0, 0xA1, 'A', 0};  // one GB2312 character and a letter
  std::memcpy(b->PrinWDat2, line_a, sizeof line_a);
  std::memcpy(b->PrinWDat1, line_b, sizeof line_b);
  word_store(b->TXpos, 40);
  word_store(b->TYpos, 20);
  word_store(b->PXpos, 200);
  word_store(b->PYpos, 240);
  // Marks the raw buffer as taken, so the very first picture is stored there.
  word_fetch_or(b->BmpFulFl, 1u);
  comm_set(*b, RawFrameOn);
  ASSERT_TRUE(h.next_notice());
  ASSERT_EQ(word_load(b->BmpFulFl) & 1u, 0u);
  std::vector<uint8_t> src(152064);
  cam.render(0, 352, 288, src.data());
  // Counts the luma samples in a rectangle that differ from the clean camera picture. As the raw
  // picture otherwise equals its source, any difference is drawn text.
  auto differs = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += b->RawCifFrame[y * 352 + x] != src[y * 352 + x];
    return n;
  };
  EXPECT_GT(differs(40, 20, 40 + 8 * 8, 36), 40) << "line A";
  EXPECT_GT(differs(200, 240, 200 + 24, 256), 20) << "line B";
  EXPECT_EQ(differs(0, 60, 352, 230), 0) << "nothing drawn between the lines";
  // Text off.
  comm_set(*b, OsdOff);
  word_fetch_or(b->BmpFulFl, 1u);
  ASSERT_TRUE(h.next_notice());
  // The second stored picture is frame 1, so the clean picture must be rendered anew before
  // comparing.
  cam.render(1, 352, 288, src.data());
  EXPECT_EQ(differs(40, 20, 40 + 8 * 8, 36), 0);
}

TEST_F(ProcessorProgramTest, SlowReaderFaultAppendsWithoutWaitingForTheHost) {
  simhw::ProcessorFaults slow;
  slow.slow_reader = true;
  configure([&](simhw::SimConfig& c) {
    // Faults are indexed by processor number, so the list has to reach beyond 5 before that entry
    // is set.
    c.faults.resize(8);
    c.faults[5] = slow;
  });
  SimHost& h = host(5);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  comm_set(*b, StreamOn);
  uint32_t last = 0;
  int moved = 0;
  // The host never takes video in this loop. Without the fault only the first picture would be
  // appended; here the published position must move at all ten notices.
  for (int k = 0; k < 10; ++k) {
    ASSERT_TRUE(h.next_notice());
    uint32_t w = read_published(b->Enc_len);
    moved += w != last;
    last = w;
    EXPECT_NE(word_load(b->DatSavlen), 0u);
  }
  EXPECT_EQ(moved, 10) << "a picture appended at every notice though the host took none";
}

TEST_F(ProcessorProgramTest, FreeRunningProducesPicturesAsFastAsTheHostTakesThem) {
  configure([](simhw::SimConfig& c) { c.free_running = true; });
  SimHost& h = host(6);
  ASSERT_TRUE(h.bring_up());
  comm_set(*h.block(), StreamOn);
  ASSERT_TRUE(h.next_notice());  // the first picture comes at the frame period
  std::vector<Chunk> chunks;
  h.take_video(&chunks);
  // Then virtual time stands still; pictures come as the ring is taken.
  for (int k = 0; k < 30 && chunks.size() < 20; ++k) {
    // Waits for the signal without advancing the clock, unlike next_notice. The limit of 30 rounds
    // ends the loop even if some signals bring no picture.
    ASSERT_TRUE(h.wait_signal(10000));
    h.take_video(&chunks);
  }
  EXPECT_GE(chunks.size(), 20u);
}

TEST_F(ProcessorProgramTest, FrameRateQuantiserAndBitRateShapeTheStream) {
  struct Case {
    const char* what;
    uint32_t fps, quant;
    int bitrate;
    // Bounds on the pictures from 50 notices. A rate field of 5 in 25 gives 10, with one either
    // way allowed; a field of 0 gives a picture at every notice.
    size_t min_pictures, max_pictures;
  } cases[] = {
      {"5 of 25 pictures", 5, 4, 0, 9, 11},
      {"fine quantiser", 0, 2, 0, 50, 50},
      {"coarse quantiser", 0, 31, 0, 50, 50},
      {"low bit rate", 0, 2, 64000, 50, 50},
  };
  std::vector<size_t> bytes;
  uint32_t n = 0;
  for (const Case& c : cases) {
    SimHost& h = host(n++);
    ASSERT_TRUE(h.bring_up());
    DspSharedBlock* b = h.block();
    // The rate field starts at bit 6, the key interval of 25 at bit 11 and the quantiser at bit
    // 20, with the standard in the low bits kept.
    word_store(b->RegStatu, (word_load(b->RegStatu) & 7u) | (c.fps << 6) | (25u << 11) | (c.quant << 20));
    word_store(b->Bitrat, c.bitrate);
    comm_set(*b, StreamOn);
    std::vector<Chunk> chunks;
    for (int k = 0; k < 50; ++k) {
      ASSERT_TRUE(h.next_notice());
      h.take_video(&chunks);
    }
    EXPECT_GE(chunks.size(), c.min_pictures) << c.what;
    EXPECT_LE(chunks.size(), c.max_pictures) << c.what;
    size_t total = 0;
    for (auto& ch : chunks) total += ch.data.size();
    bytes.push_back(total);
    // Ends this program before the next case starts, so that the later ones do not run beside it.
    h.tear_down();
  }
  EXPECT_GT(bytes[1], bytes[2] * 3) << "quantiser 2 against 31";
  // 50 notices are 2 s, so 64 kbit/s would be 128000 bits. The factor 3 raises the limit to 384000
  // bits, or 48000 bytes.
  EXPECT_LT(bytes[3] * 8, 64000u * 2 * 3) << "about 64 kbit/s over 2 s, allowing for the first key picture";
  // Both cases use quantiser 2, so the smaller stream is due to the bit rate alone.
  EXPECT_LT(bytes[3], bytes[1]);
}

TEST_F(ProcessorProgramTest, TwoWireChipAnswersOnTheFirstChannelOfEachCard) {
  SimHost& h0 = host(0);
  SimHost& h1 = host(1);
  SimHost& h4 = host(4);
  ASSERT_TRUE(h0.bring_up());
  ASSERT_TRUE(h1.bring_up());
  ASSERT_TRUE(h4.bring_up());
  simhw::alarm_chip_set_inputs(0, 0x5A);
  simhw::alarm_chip_set_inputs(1, 0x03);
  // Performs one register transfer through the shared block and returns false if the program
  // reported an error. The request word has the read flag in bit 31, then device, register and
  // value: reading register 1 of device 0x30 is 0x80300100.
  auto transfer = [&](SimHost& h, bool read, uint8_t dev, uint8_t reg, uint8_t val, uint8_t* got) {
    DspSharedBlock* b = h.block();
    uint32_t w = (read ? 0x80000000u : 0u) | (uint32_t{dev} << 16) | (uint32_t{reg} << 8) | val;
    word_store(b->IICRwFlmW, w);
    word_store(b->Addres, uint32_t{dev});
    word_store(b->SubsAddr, uint32_t{reg});
    // The request bit goes in last, when all the words it refers to are written. The program
    // clears it when the transfer is done, which the loop awaits for up to five notices.
    word_fetch_or(b->IICCommFlag, 0x100000u);
    for (int i = 0; i < 5 && (word_load(b->IICCommFlag) & 0x100000u); ++i) h.next_notice();
    EXPECT_EQ(word_load(b->IICCommFlag) & 0x100000u, 0u) << "transfer finished";
    // The answer comes back in the low byte of the request word.
    if (got) *got = static_cast<uint8_t>(word_load(b->IICRwFlmW));
    return (word_load(b->ErrorFlag) & 4u) == 0;
  };
  uint8_t v = 0;
  EXPECT_TRUE(transfer(h0, true, 0x30, 0, 0, &v));
  EXPECT_EQ(v, simhw::kAlarmChipKind);
  EXPECT_TRUE(transfer(h0, true, 0x30, 1, 0, &v));
  EXPECT_EQ(v, 0x5A);
  // Processor 4 is the first on the second card, so it reaches chip 1 and the inputs set there.
  EXPECT_TRUE(transfer(h4, true, 0x30, 1, 0, &v));
  EXPECT_EQ(v, 0x03) << "card 2 has its own chip";
  EXPECT_TRUE(transfer(h0, false, 0x30, 2, 0x81, nullptr));
  EXPECT_EQ(simhw::alarm_chip_outputs(0), 0x81);
  EXPECT_EQ(simhw::alarm_chip_outputs(1), 0);
  // Writing register 3 sets the watchdog time in seconds, and writing register 4 kicks it.
  EXPECT_TRUE(transfer(h0, false, 0x30, 3, 20, nullptr));
  EXPECT_TRUE(transfer(h0, false, 0x30, 4, 1, nullptr));
  EXPECT_EQ(simhw::alarm_chip_watchdog_seconds(0), 20);
  EXPECT_EQ(simhw::alarm_chip_kicks(0), 1u);
  EXPECT_FALSE(simhw::alarm_chip_watchdog_expired(0));
  // Absent devices: another address, or the chip asked through channel 2.
  EXPECT_FALSE(transfer(h0, true, 0x40, 0, 0, &v));
  EXPECT_FALSE(transfer(h1, true, 0x30, 0, 0, &v));
  // The error bit clears with the next good transfer.
  EXPECT_TRUE(transfer(h0, true, 0x30, 0, 0, &v));
  // The configured two-wire fault fails every transfer.
  simhw::ProcessorFaults f;
  f.i2c_error = true;
  // Applies to the running processor, so no restart is needed before the transfer below fails.
  simhw::set_processor_faults(0, f);
  EXPECT_FALSE(transfer(h0, true, 0x30, 0, 0, &v));
}

TEST_F(ProcessorProgramTest, DetectRequestsAreAnsweredFromTheConfiguration) {
  configure([](simhw::SimConfig& c) {
    c.detect_answer = true;
    // Each byte gets a different nonzero value, so an answer that is missing, shifted or cut short
    // shows up.
    for (int i = 0; i < 48; ++i) c.detect_result[i] = static_cast<uint8_t>(i + 1);
  });
  SimHost& h = host(0);
  ASSERT_TRUE(h.bring_up());
  DspSharedBlock* b = h.block();
  comm_set(*b, BeDetectRequest);
  ASSERT_TRUE(h.next_notice());
  EXPECT_EQ(comm_flags(*b) & BeDetectRequest, 0u);
  EXPECT_NE(word_load(b->BusyFlag) & 0x40u, 0u);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(std::atomic_ref<uint8_t>(b->DetectResult[i]).load(), i + 1);
}

TEST_F(ProcessorProgramTest, FaultsAreVisibleToTheHost) {
  simhw::ProcessorFaults never, silent, nosignal, noload;
  never.never_answers = true;
  silent.silent_after_s = 2;
  nosignal.no_signal = true;
  noload.fails_to_load = true;
  configure([&](simhw::SimConfig& c) {
    c.faults.resize(8);
    c.faults[0] = never;
    c.faults[1] = silent;
    c.faults[2] = nosignal;
    c.faults[3] = noload;
  });
  std::string step;
  SimHost& h0 = host(0);
  EXPECT_FALSE(h0.bring_up(&step));
  // bring_up names the step it failed at, which tells a program that loads and stays silent from
  // one that does not load at all.
  EXPECT_EQ(step, "first signal") << "a processor that never answers";
  SimHost& h3 = host(3);
  EXPECT_FALSE(h3.bring_up(&step));
  EXPECT_EQ(step, "load");

  SimHost& h2 = host(2);
  ASSERT_TRUE(h2.bring_up());
  comm_set(*h2.block(), StreamOn);
  std::vector<Chunk> flat;
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(h2.next_notice());
    h2.take_video(&flat);
  }
  EXPECT_EQ(word_load(h2.block()->ErrorFlag) & 1u, 1u) << "no video signal";
  // A flat picture still gives chunks of 32 bytes or more that decode.
  Decoder dec;
  ASSERT_GE(flat.size(), 4u);
  for (auto& c : flat) {
    // Without a signal the pictures are flat and compress to very little, so this is where the
    // lower limit of 32 bytes is put to the test.
    EXPECT_GE(c.data.size(), 32u);
    std::vector<uint8_t> out;
    int w = 0, hh = 0;
    EXPECT_TRUE(dec.decode(c.data, &out, &w, &hh));
  }

  SimHost& h1 = host(1);
  ASSERT_TRUE(h1.bring_up());
  int notices = 0;
  // 60 periods are 2.4 s. At 40 ms each, 50 notices fit into the 2 s before the silence, with a
  // small margin allowed. The long timeout is used only for the first 45, which are certainly due;
  // after that a missing notice costs just a short wait.
  for (int k = 0; k < 60; ++k) {
    clock_->advance(std::chrono::milliseconds(40));
    h2.wait_signal(5000);
    if (h1.wait_signal(k < 45 ? 5000 : 100)) ++notices;
  }
  EXPECT_GE(notices, 48);
  EXPECT_LE(notices, 51) << "silent after 2 s";
  // A restart first takes the shared block away: the silent program ends
  // then, on no clock time, while the quiet one goes on.
  EXPECT_FALSE(h1.ended_within(50));
  h1.destroy_block();
  EXPECT_TRUE(h1.ended_within(5000)) << "the silent program outlived its shared block";
  // Restart as the host does it: the processor answers again.
  h1.tear_down();
  SimHost& again = host(1);
  // The fault is removed from the manager and from the configuration, so the new start cannot pick
  // it up from either.
  simhw::set_processor_faults(1, {});
  configure([](simhw::SimConfig& c) { c.faults[1] = {}; });
  ASSERT_TRUE(again.bring_up());
  EXPECT_TRUE(again.next_notice());
}

TEST_F(ProcessorProgramTest, ProgramEndsOnExitFlagAndSignalsTheExitEvent) {
  SimHost& h = host(0);
  ASSERT_TRUE(h.bring_up());
  // The flag is stored before the event is signalled, so a program woken by the event finds it
  // set. The clock is not advanced here.
  word_store(h.block()->ExitFlag, -1);
  tmmanEventSignal(h.event());
  EXPECT_TRUE(h.ended_within(10000));
}

// Runs the manager's calls without a processor program, checking refusals in the order a host
// would go. It does not use the fixture, so it sets and clears the configuration itself.
TEST(ProcessorManager, RefusesUnknownImagesHandlesAndSecondBlocks) {
  vqltest::TempRoot root;
  simhw::SimConfig cfg;
  cfg.processors = 2;
  simhw::set_sim_config_for_test(cfg);
  EXPECT_EQ(tmmanDSPGetNum(), 2u);
  tmmanHandle h = 0;
  // Numbers start at 0, so with two processors 2 is the first that does not exist.
  EXPECT_NE(tmmanDSPOpen(2, &h), TMOK);
  ASSERT_EQ(tmmanDSPOpen(1, &h), TMOK);
  EXPECT_NE(tmmanDSPLoad(h, TMMAN_DEFAULT_ADDRESS, "Other.386"), TMOK);
  EXPECT_NE(tmmanDSPStart(h), TMOK) << "nothing loaded";
  EXPECT_EQ(tmmanDSPLoad(h, TMMAN_DEFAULT_ADDRESS, "ENCBOARD.386"), TMOK);
  EXPECT_NE(tmmanDSPStart(h), TMOK) << "no C-runtime server";
  tmmanDSPInfo info;
  ASSERT_EQ(tmmanDSPGetInfo(h, &info), TMOK);
  ASSERT_NE(info.MMIOHost, 0u);
  // The register window takes writes at the audio-in registers.
  auto* regs = reinterpret_cast<uint8_t*>(info.MMIOHost);
  uint32_t v = 0x80003F03;
  // memcpy writes the word without requiring the window's byte pointer to be a uint32_t pointer.
  std::memcpy(regs + 0x101C08, &v, 4);
  void* a = nullptr;
  tmmanHandle s1 = 0, s2 = 0;
  ASSERT_EQ(tmmanSharedMemoryCreate(h, "Memory1", 292832, &a, &s1), TMOK);
  // A name can be in use only once per processor while its block exists.
  EXPECT_NE(tmmanSharedMemoryCreate(h, "Memory1", 292832, &a, &s2), TMOK);
  EXPECT_EQ(tmmanSharedMemoryDestroy(s1), TMOK);
  EXPECT_NE(tmmanSharedMemoryDestroy(s1), TMOK);
  EXPECT_NE(tmmanEventSignal(12345), TMOK);
  EXPECT_EQ(tmmanDSPClose(h), TMOK);
  EXPECT_NE(tmmanDSPClose(h), TMOK);
  simhw::set_sim_config_for_test(std::nullopt);
}

// A processor restarted again and again gets a new shared block each time:
// the manager keeps the memory of the last blocks it destroyed (a late write
// of the host lands there), but not of every one since the processor opened.
TEST(ProcessorManager, MemoryOfDestroyedBlocksStaysBoundedAcrossRestarts) {
  vqltest::TempRoot root;
  simhw::SimConfig cfg;
  cfg.processors = 1;
  simhw::set_sim_config_for_test(cfg);
  constexpr uint32_t kBlock = 748992;
  tmmanHandle h = 0;
  ASSERT_EQ(tmmanDSPOpen(0, &h), TMOK);
  EXPECT_EQ(simhw::held_shared_bytes(0), 0u);
  for (int restart = 1; restart <= 200; ++restart) {
    void* a = nullptr;
    tmmanHandle s = 0;
    ASSERT_EQ(tmmanSharedMemoryCreate(h, "Memory0", kBlock, &a, &s), TMOK) << restart;
    // Writes to the whole block, so a size smaller than asked for would have a chance to show.
    std::memset(a, 0x5A, kBlock);
    ASSERT_EQ(tmmanSharedMemoryDestroy(s), TMOK);
    if (restart == 1) EXPECT_EQ(simhw::held_shared_bytes(0), size_t(kBlock)) << "the last block is kept";
  }
  // Keeping all 200 blocks would hold about 150 MB; at most two, or 1497984 bytes, are allowed.
  EXPECT_LE(simhw::held_shared_bytes(0), size_t(2) * kBlock);
  EXPECT_EQ(tmmanDSPClose(h), TMOK);
  // Closing the processor gives up the kept memory as well.
  EXPECT_EQ(simhw::held_shared_bytes(0), 0u);
  simhw::set_sim_config_for_test(std::nullopt);
}

TEST(SimConfigFile, ReadsProcessorsStandardSourceAndFaults) {
  vqltest::TempRoot root;
  // Covers section names in mixed case, a quoted value, a hexadecimal byte string and a malformed
  // number. Result=0102ff fills the first three result bytes with 1, 2 and 0xff.
  std::string text =
      "[Processors]\r\nCount=12\r\n[Video]\r\nStandard=ntsc\r\nSource=\"yuv:/tmp/x.yuv\"\r\n"
      "[Detect]\r\nAnswer=1\r\nResult=0102ff\r\n[dsp3]\r\nSilentAfter=7\r\nNoSignal=1\r\n"
      "[Dsp5]\r\nFailsToLoad=1\r\nSlowReader=x\r\n";
  std::FILE* f = std::fopen((root.path() / "simhw.ini").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  simhw::SimConfig c = simhw::sim_config();
  EXPECT_EQ(c.processors, 12);
  EXPECT_EQ(c.standard, simhw::VideoStandard::Ntsc);
  EXPECT_EQ(c.source, "yuv:/tmp/x.yuv");
  EXPECT_TRUE(c.detect_answer);
  EXPECT_EQ(c.detect_result[0], 1);
  EXPECT_EQ(c.detect_result[2], 0xff);
  EXPECT_EQ(c.faults_of(3).silent_after_s, 7);
  EXPECT_TRUE(c.faults_of(3).no_signal);
  EXPECT_TRUE(c.faults_of(5).fails_to_load);
  EXPECT_FALSE(c.faults_of(5).slow_reader) << "malformed value gives the default";
  // Processors without a section, even numbers beyond the count, get the default faults.
  EXPECT_EQ(c.faults_of(40), simhw::ProcessorFaults{});
  EXPECT_EQ(tmmanDSPGetNum(), 12u);
}

}  // namespace
