// Channel operations on one port of a four-port processor, on a block in
// memory: what one port changes for all four, what stays the port's own, and
// what a restart gives back to each port.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "encboard/dsp_shared_block.h"
#include "encboard/quad/port_ops.h"

namespace {

using namespace encboard::quad;
namespace rs = encboard::reg_statu;

class PortOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = std::make_unique<QuadSharedBlock>();
    std::memset(block_.get(), 0, sizeof(QuadSharedBlock));
    for (auto& port : block_->ports) port.encoder_word = rs::kStandardPal;
    p_.block = block_.get();
    set_bring_up_defaults(p_);
  }
  PortBlock& port(int i) { return block_->ports[i]; }
  std::unique_ptr<QuadSharedBlock> block_;
  QuadProcessor p_;
};

TEST_F(PortOpsTest, BringUpDefaults) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(port(i).bit_rate, 500000u);
    EXPECT_EQ(port(i).command & PortAudioOn, PortAudioOn);
    EXPECT_EQ(port(i).command & PortCaptureOn, 0u);
    EXPECT_EQ(stream_type(p_, i), 3);
  }
  for (const PortRecord& r : p_.ports) {
    EXPECT_EQ(r.saved_encoder_word, rs::kStandardPal);
    EXPECT_EQ(r.saved_bit_rate, 500000);
  }
}

TEST_F(PortOpsTest, PictureParametersAndPrecisionAreOneSetForFourPorts) {
  set_picture_params(p_, 1, {90, 80, 70, 60});
  EXPECT_EQ(picture_params(p_), (std::array<int32_t, 4>{90, 80, 70, 60}));
  EXPECT_EQ(block_->picture_params[0], 90);
  // Only the named port is told to take them; the others read the same words.
  EXPECT_EQ(port(1).command & PortPictureParamsChanged, PortPictureParamsChanged);
  EXPECT_EQ(port(0).command & PortPictureParamsChanged, 0u);
  set_motion_precision(p_, 3, 5);
  EXPECT_EQ(block_->motion_precision, 5);
  EXPECT_EQ(port(3).command & PortPrecisionChanged, PortPrecisionChanged);
}

TEST_F(PortOpsTest, StreamTypeAudioSwitchesPortZerosEncoding) {
  struct Case {
    int port;
    int32_t type;
    bool port0_audio_bit;
  };
  const Case cases[] = {{2, 3, true}, {2, 1, false}, {3, 2, true}, {0, 0, false}, {1, 3, true}};
  for (const Case& c : cases) {
    set_stream_type(p_, c.port, c.type);
    EXPECT_EQ(stream_type(p_, c.port), c.type);
    EXPECT_EQ((port(0).command & PortAudioOn) != 0, c.port0_audio_bit) << c.port << " " << c.type;
  }
  // The other ports' own bits are not touched.
  EXPECT_EQ(port(2).command & PortAudioOn, PortAudioOn);
}

TEST_F(PortOpsTest, OpenAndCloseKeepTheMaskPerPort) {
  open_port(p_, 0);
  open_port(p_, 3);
  EXPECT_EQ(block_->port_open_mask, 0x9u);
  port(3).command |= PortCaptureOn | PortPreviewOn | PortMotionOn;
  p_.capture = true;
  close_port(p_, 3);
  EXPECT_EQ(block_->port_open_mask, 0x1u);
  EXPECT_EQ(port(3).command & (PortCaptureOn | PortPreviewOn), 0u);
  EXPECT_EQ(port(3).command & PortMotionOn, PortMotionOn);
  EXPECT_EQ(block_->channel_state, -1);
  EXPECT_FALSE(p_.capture);
  // A close without capture leaves the channel state.
  block_->channel_state = 0;
  close_port(p_, 0);
  EXPECT_EQ(block_->port_open_mask, 0u);
  EXPECT_EQ(block_->channel_state, 0);
}

// Each port keeps its own encoder word and bit rate: a restart gives every
// port back what was last set on it, not what was last set on another port.
TEST_F(PortOpsTest, RestartGivesEveryPortItsOwnEncoderWordAndBitRate) {
  struct Setting {
    uint32_t clear_mask, set_bits;
    int32_t bit_rate;  // 0: never set (the bring-up default stays)
  };
  const Setting settings[4] = {
      {rs::kQuantMask, 12u << rs::kQuantShift, 256000},
      {rs::kQualityMask, 3u << rs::kQualityShift, 0},
      {rs::kQuantMask | rs::kQualityMask, (5u << rs::kQuantShift) | (1u << rs::kQualityShift), 768000},
      {0, 0, 384000},
  };
  std::array<uint32_t, 4> words{};
  for (int i = 0; i < 4; ++i) {
    update_encoder_word(p_, i, settings[i].clear_mask, settings[i].set_bits);
    if (settings[i].bit_rate != 0) set_bit_rate(p_, i, settings[i].bit_rate);
    words[size_t(i)] = port(i).encoder_word;
  }
  // The words differ (the last port's is the bring-up word), and each is
  // the port's own.
  EXPECT_EQ(words[0], rs::kStandardPal | (12u << rs::kQuantShift));
  EXPECT_EQ(words[1], rs::kStandardPal | (3u << rs::kQualityShift));
  EXPECT_EQ(words[3], rs::kStandardPal);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p_.ports[i].saved_encoder_word, words[size_t(i)]) << i;
  const uint32_t rates[4] = {256000, 500000, 768000, 384000};
  p_.ports[1].net_capture = true;  // port 1 streams to the network
  p_.ports[1].audio = false;
  p_.ports[2].motion_on = true;
  p_.ports[3].rec_mode = 1;
  p_.preview = true;
  p_.ports[0].left = 10;
  p_.ports[0].top = 20;
  p_.ports[0].width = 352;
  p_.ports[0].height = 288;

  // The restarted processor's block is fresh.
  std::memset(block_.get(), 0, sizeof(QuadSharedBlock));
  restore_after_restart(p_);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(port(i).encoder_word, words[size_t(i)]) << i;
    EXPECT_EQ(port(i).command & PortPreviewOn, PortPreviewOn) << i;
    EXPECT_EQ(port(i).apply, 1u);
  }
  EXPECT_EQ(port(0).preview_offset, 20u * 2048u + 10u * 2u);
  EXPECT_EQ(port(0).preview_width, 352);
  // Only the capturing port gets its bit rate and its capture bit; it records
  // no audio, so its audio bit stays clear.
  EXPECT_EQ(port(1).bit_rate, rates[1]);
  EXPECT_EQ(port(1).command & (PortCaptureOn | PortAudioOn), PortCaptureOn);
  EXPECT_EQ(port(0).bit_rate, 0u);
  EXPECT_EQ(port(0).command & PortCaptureOn, 0u);
  EXPECT_EQ(port(2).command & PortMotionOn, PortMotionOn);
  EXPECT_EQ(port(0).command & PortMotionOn, 0u);
  EXPECT_EQ(port(3).command & PortRecMode, PortRecMode);

  // While the processor records (second capture flag), every port captures
  // again, each with its own bit rate.
  std::memset(block_.get(), 0, sizeof(QuadSharedBlock));
  p_.capture2 = true;
  restore_after_restart(p_);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(port(i).encoder_word, words[size_t(i)]) << i;
    EXPECT_EQ(port(i).bit_rate, rates[i]) << i;
    EXPECT_EQ(port(i).command & PortCaptureOn, PortCaptureOn) << i;
    EXPECT_EQ((port(i).command & PortAudioOn) != 0, i != 1) << i;
  }
}

}  // namespace
