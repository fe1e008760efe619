/*
 * Checks DecodeWavBuf and EncodeWavBuf, which turn TrueSpeech blocks into 8-bit samples and back,
 * against ffmpeg's decoder and against drivers made for the tests. A test chooses the drivers a
 * call will find by installing or removing them, and the fixture restores the default set before
 * and after, since that set outlives a test. Message boxes go to the fixture's list, where their
 * number and text can be checked. Where a failure is expected the count starts at -5, which shows
 * that the call left it alone.
 */
#include "mediaconv/tonebridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "outside/acm/acm.h"
#include "platform/msgbox.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

namespace {

struct Box {
  std::string text, caption;
};

// Records the message boxes of a test and puts the default drivers back.
class TonebridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acm::restore_default_drivers();
    plat::set_message_box_answerer([this](std::string_view t, std::string_view c, unsigned) {
      boxes_.push_back(Box{std::string(t), std::string(c)});
      return plat::IDOK;
    });
  }
  void TearDown() override {
    // The answerer holds a pointer to this fixture, so it must go before boxes_ does.
    plat::set_message_box_answerer({});
    acm::restore_default_drivers();
  }
  std::vector<Box> boxes_;
};

const char* const kNoDriverText =
    "没有找到DSP Group TrueSpeech(TM) Software CODEC，\n不能进行音频解压，请您安装!，谢谢合作!";

TEST(TonebridgeSamples, ConversionTables) {
  // Widening takes off 128 and multiplies by 256: 0xFF gives 127 * 256 = 32512.
  struct Widen {
    uint8_t in;
    int16_t out;
  } widen[] = {{0x80, 0}, {0x00, -32768}, {0xFF, 32512}, {0x81, 256}, {0x7F, -256}};
  for (const Widen& c : widen) EXPECT_EQ(tonebridge::widen(c.in), c.out) << int(c.in);
  // Narrowing keeps the high byte, rounding down and not toward zero, then adds 128: -1 gives -1 +
  // 128 = 0x7F, while 255 gives 0 + 128 = 0x80.
  struct Narrow {
    int16_t in;
    uint8_t out;
  } narrow[] = {{-1, 0x7F}, {0x7FFF, 0xFF}, {0, 0x80}, {-32768, 0x00}, {255, 0x80}, {256, 0x81}};
  for (const Narrow& c : narrow) EXPECT_EQ(tonebridge::narrow(c.in), c.out) << c.in;
  for (int x = 0; x < 256; ++x) EXPECT_EQ(tonebridge::narrow(tonebridge::widen(uint8_t(x))), x);
  // Both capacities are a fifth of the sample count: 8000 / 5 = 1600 and 240 / 5 = 48, the latter
  // above the 32 bytes one block of 240 samples takes.
  EXPECT_EQ(tonebridge::encode_capacity(1067, 8000), 1600u);
  EXPECT_EQ(tonebridge::encode_capacity(1067, 240), 48u);
}

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

// A WAV file of TrueSpeech blocks in the driver's own format.
void write_truespeech_wav(const std::filesystem::path& p, const std::vector<uint8_t>& blocks) {
  const auto fmt = acm::truespeech_format();
  std::string s = "RIFF";
  // The RIFF size covers what follows it: 4 for WAVE, 8 for each chunk header, and both bodies. No
  // padding byte is written after the data, so blocks must have an even length, as multiples of 32
  // do.
  put32(s, uint32_t(4 + 8 + fmt.size() + 8 + blocks.size()));
  s += "WAVEfmt ";
  put32(s, uint32_t(fmt.size()));
  s.append(reinterpret_cast<const char*>(fmt.data()), fmt.size());
  s += "data";
  put32(s, uint32_t(blocks.size()));
  s.append(reinterpret_cast<const char*>(blocks.data()), blocks.size());
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // ffmpeg opens it.
  std::ofstream(p, std::ios::binary) << s;
}

TEST_F(TonebridgeTest, DecodingEqualsFfmpegNarrowedAndDropsAPartialBlock) {
  if (!vqltest::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vqltest::TempRoot root;
  std::mt19937 rng(11);
  const int blocks = 50;
  // 50 whole blocks and 13 bytes of another, 1613 in all. A block of 32 bytes gives 240 samples,
  // 7.5 per byte, so ten per byte is ample room; the 64 bytes after that are a guard that must
  // keep 0xEE.
  std::vector<uint8_t> in(blocks * 32 + 13);
  for (auto& b : in) b = uint8_t(rng());
  const int32_t n = int32_t(in.size());
  std::vector<uint8_t> out(size_t(n) * 10 + 64, 0xEE);
  int32_t count = -5;
  ASSERT_EQ(DecodeWavBuf(in.data(), n, out.data(), &count), 1);
  ASSERT_EQ(count, blocks * 240);
  for (size_t i = size_t(n) * 10; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);

  const auto wav = root.path() / "speech.wav";
  const auto raw = root.path() / "speech.raw";
  // ffmpeg gets the whole blocks alone, so its 50 * 240 samples match a decode that drops the 13
  // bytes.
  write_truespeech_wav(wav, std::vector<uint8_t>(in.begin(), in.begin() + blocks * 32));
  auto r = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", wav.string(), "-f", "s16le", "-acodec",
                                 "pcm_s16le", raw.string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::ifstream f(raw, std::ios::binary);
  std::vector<char> pcm((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(pcm.size(), size_t(count) * 2);
  int differ = 0;
  for (int32_t i = 0; i < count; ++i) {
    int16_t s;
    std::memcpy(&s, pcm.data() + 2 * i, 2);
    if (out[size_t(i)] != tonebridge::narrow(s)) ++differ;
  }
  EXPECT_EQ(differ, 0);
  EXPECT_TRUE(boxes_.empty());

  // Less than one block gives no samples, and still succeeds.
  count = -5;
  ASSERT_EQ(DecodeWavBuf(in.data(), 31, out.data(), &count), 1);
  EXPECT_EQ(count, 0);
}

// A driver whose details, size query or format list fails, or that lists
// a format larger than the search's buffer.
class OddDriver : public acm::Driver {
 public:
  enum Fault { Details, Size, Formats, HugeFormat };
  explicit OddDriver(Fault f) : fault_(f) {}
  acm::MMRESULT details(acm::DriverDetails* out) const override {
    std::memset(out, 0, sizeof *out);
    return fault_ == Details ? acm::MMSYSERR_ERROR : acm::MMSYSERR_NOERROR;
  }
  acm::MMRESULT max_format_size(uint32_t* out) const override {
    *out = 300;
    return fault_ == Size ? acm::MMSYSERR_ERROR : acm::MMSYSERR_NOERROR;
  }
  acm::MMRESULT formats(std::vector<std::vector<uint8_t>>* out) const override {
    if (fault_ == Formats) return acm::MMSYSERR_NOMEM;
    auto big = acm::truespeech_format();
    big.resize(300, 0x5A);  // a TrueSpeech-tagged format of 300 bytes
    out->assign(1, big);
    return acm::MMSYSERR_NOERROR;
  }
  acm::MMRESULT open_stream(const acm::WaveFormatEx*, const acm::WaveFormatEx*,
                            std::unique_ptr<acm::Converter>*) const override {
    // No stream ever opens here, so a decode that succeeds with this driver installed went through
    // another one.
    return acm::ACMERR_NOTPOSSIBLE;
  }

 private:
  Fault fault_;
};

TEST_F(TonebridgeTest, WithoutAUsableDriverDecodingTellsAndEncodingFailsSilently) {
  std::vector<uint8_t> in(64, 0x11), out(640, 0xEE);
  struct Case {
    const char* name;
    std::function<void()> setup;
  } cases[] = {
      {"no driver", [] { acm::remove_all_drivers(); }},
      {"details fail first", [] { acm::install_driver(std::make_shared<OddDriver>(OddDriver::Details), true); }},
      {"size fails first", [] { acm::install_driver(std::make_shared<OddDriver>(OddDriver::Size), true); }},
      {"formats fail first", [] { acm::install_driver(std::make_shared<OddDriver>(OddDriver::Formats), true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The defaults are put back before setup, so in the three fault cases a working decoder is
    // still installed besides the odd driver. The decode fails all the same: an error from a
    // queried driver ends the search, while the oversized format further down is passed over.
    acm::restore_default_drivers();
    c.setup();
    boxes_.clear();
    int32_t count = -5;
    EXPECT_EQ(DecodeWavBuf(in.data(), 64, out.data(), &count), 0);
    EXPECT_EQ(count, -5);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, kNoDriverText);
    EXPECT_EQ(boxes_[0].caption, "警告");
    EXPECT_EQ(EncodeWavBuf(in.data(), 64, out.data(), &count), 0);
    EXPECT_EQ(count, -5);
    EXPECT_EQ(boxes_.size(), 1u) << "encoding shows no message";
  }
  // A driver listing a format larger than the search's buffer is looked at
  // safely (the format does not fit, so it is not taken) and the search goes on.
  acm::restore_default_drivers();
  acm::install_driver(std::make_shared<OddDriver>(OddDriver::HugeFormat), true);
  boxes_.clear();
  int32_t count = -5;
  EXPECT_EQ(DecodeWavBuf(in.data(), 64, out.data(), &count), 1);
  EXPECT_EQ(count, 480);
  EXPECT_TRUE(boxes_.empty());
}

// An encoding TrueSpeech driver: keeps what it was given and fills all of
// the destination it is offered.
class EncodingDriver : public acm::Driver {
 public:
  struct Enc : acm::Converter {
    EncodingDriver* d;
    explicit Enc(EncodingDriver* owner) : d(owner) {}
    acm::MMRESULT convert(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t cap, uint32_t* su,
                          uint32_t* du) override {
      // The whole of cap is filled and reported as used, so the count EncodeWavBuf returns shows
      // the capacity it offered.
      d->given.assign(src, src + n);
      std::memset(dst, 0xAB, cap);
      *su = n;
      *du = cap;
      return acm::MMSYSERR_NOERROR;
    }
  };
  acm::MMRESULT details(acm::DriverDetails* out) const override {
    std::memset(out, 0, sizeof *out);
    return acm::MMSYSERR_NOERROR;
  }
  acm::MMRESULT max_format_size(uint32_t* out) const override {
    *out = acm::kTrueSpeechFormatSize;
    return acm::MMSYSERR_NOERROR;
  }
  acm::MMRESULT formats(std::vector<std::vector<uint8_t>>* out) const override {
    out->assign(1, acm::truespeech_format());
    return acm::MMSYSERR_NOERROR;
  }
  acm::MMRESULT open_stream(const acm::WaveFormatEx* src, const acm::WaveFormatEx* dst,
                            std::unique_ptr<acm::Converter>* out) const override {
    // Takes 16-bit mono PCM at 8000 samples a second, thus 2-byte blocks and 16000 bytes a second,
    // with TrueSpeech as the destination; other pairs are refused.
    if (src->wFormatTag != acm::WAVE_FORMAT_PCM || src->wBitsPerSample != 16 || src->nBlockAlign != 2 ||
        src->nAvgBytesPerSec != 16000 || dst->wFormatTag != acm::WAVE_FORMAT_DSPGROUP_TRUESPEECH)
      return acm::ACMERR_NOTPOSSIBLE;
    *out = std::make_unique<Enc>(const_cast<EncodingDriver*>(this));
    return acm::MMSYSERR_NOERROR;
  }
  mutable std::vector<uint8_t> given;
};

TEST_F(TonebridgeTest, EncodingWritesAtMostTheDocumentedCapacityAndMayWorkInPlace) {
  auto drv = std::make_shared<EncodingDriver>();
  acm::install_driver(drv, true);
  const int32_t n = 800;
  const uint32_t cap = tonebridge::encode_capacity(1067, n);  // 160
  std::vector<uint8_t> buf(size_t(n) + 16, 0xEE);
  for (int32_t i = 0; i < n; ++i) buf[size_t(i)] = uint8_t(i * 7);
  int32_t count = -1;
  ASSERT_EQ(EncodeWavBuf(buf.data(), n, buf.data(), &count), 1);  // in place
  EXPECT_EQ(count, int32_t(cap));
  // 800 samples reach the driver as 1600 bytes. Their values show that the input was widened
  // before the output overwrote it in the shared buffer.
  ASSERT_EQ(drv->given.size(), size_t(n) * 2);
  for (int32_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, drv->given.data() + 2 * i, 2);
    ASSERT_EQ(s, tonebridge::widen(uint8_t(i * 7))) << i;
  }
  for (uint32_t i = 0; i < cap; ++i) ASSERT_EQ(buf[i], 0xAB);
  // From byte 160 on the input pattern must survive, because source and destination are the same
  // buffer.
  for (size_t i = cap; i < size_t(n); ++i) ASSERT_EQ(buf[i], uint8_t(i * 7)) << "written past the capacity";
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(TonebridgeTest, NoTrueSpeechEncoderIsInstalledAndBadArgumentsFail) {
  std::vector<uint8_t> in(240, 0x80), out(1000, 0xEE);
  int32_t count = -5;
  EXPECT_EQ(EncodeWavBuf(in.data(), 240, out.data(), &count), 0);
  EXPECT_EQ(count, -5);
  EXPECT_EQ(out[0], 0xEE);
  // Bad arguments fail without a message, unlike a decode that finds no driver, and leave count as
  // it was.
  EXPECT_EQ(DecodeWavBuf(in.data(), 0, out.data(), &count), 0);
  EXPECT_EQ(DecodeWavBuf(in.data(), -32, out.data(), &count), 0);
  EXPECT_EQ(DecodeWavBuf(nullptr, 32, out.data(), &count), 0);
  EXPECT_EQ(EncodeWavBuf(in.data(), -1, out.data(), &count), 0);
  EXPECT_EQ(count, -5);
  EXPECT_TRUE(boxes_.empty());
}

// Calls keep their search to themselves: decodings on several threads at
// once give what one alone gives, while encodings fail beside them.
TEST_F(TonebridgeTest, CallsOnSeveralThreadsDoNotMeet) {
  std::mt19937 rng(21);
  std::vector<uint8_t> in(20 * 32);
  for (auto& b : in) b = uint8_t(rng());
  std::vector<uint8_t> alone(in.size() * 10);
  int32_t count = 0;
  ASSERT_EQ(DecodeWavBuf(in.data(), int32_t(in.size()), alone.data(), &count), 1);
  // Cut to the 20 * 240 = 4800 samples decoded. The threads read alone by reference, so it must
  // not change once they start.
  alone.resize(size_t(count));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out(in.size() * 10);
      for (int i = 0; i < 10; ++i) {
        int32_t n = 0;
        // Three threads decode and the fourth encodes, which the default drivers cannot do, so its
        // calls must return 0. Mismatches are counted in an atomic and asserted after the joins.
        if (t == 3) {
          if (EncodeWavBuf(in.data(), int32_t(in.size()), out.data(), &n) != 0) ++wrong;
          continue;
        }
        if (DecodeWavBuf(in.data(), int32_t(in.size()), out.data(), &n) != 1 || n != int32_t(alone.size()) ||
            !std::equal(alone.begin(), alone.end(), out.begin()))
          ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
