// Recording into a file and the encoder settings a recording starts with. The
// encoder-board library writes the file itself; this side decides which
// encoder calls are made, in which order and when, and keeps the settings
// between recordings.
#include <string>

#include "cardlink/ops_common.h"

namespace cardlink {

using namespace ops;

namespace {

constexpr int32_t kQuantizerMax = 31;
constexpr int32_t kQualityControlMode = 2;
constexpr uint16_t kStreamVideoAndAudio = 3;
constexpr uint16_t kStreamVideoOnly = 1;

}  // namespace

int32_t Record_Video(uint16_t card, uint16_t channel, const char* file_name, uint8_t) {
  std::string name;
  try {
    name = file_name != nullptr ? file_name : "";
  } catch (...) {
    return -1;
  }
  CARDLINK_CHECK_BOTH(-6);
  ChannelBlock& b = block_of(l, card, channel);
  if (b.recording != 0) return 0;
  const int32_t h = b.ChannelHandle;

  // Quantizer: the picture types' values q, q and q + 3 (at most 31).
  const int32_t q = b.quantizer;
  const int32_t q3 = q + 3 > kQuantizerMax ? kQuantizerMax : q + 3;
  b.quantizer_triple[0] = q;
  b.quantizer_triple[1] = q;
  b.quantizer_triple[2] = q3;
  l.imports.enc.SetDefaultQuant(h, q, q, q3);
  l.imports.enc.SetupQuanlityControl(h, kQualityControlMode);

  // Bit rate from the data rate in kbit/s.
  b.bit_rate = static_cast<int32_t>(static_cast<uint16_t>(b.data_rate)) * 1000;
  l.imports.enc.SetupBitrateControl(h, b.bit_rate);

  // The key-frame interval reaches the board only with a change of frame rate.
  if (b.frame_rate != static_cast<int32_t>(b.frame_rate_sent)) {
    b.frame_rate_sent = static_cast<uint16_t>(b.frame_rate);
    l.imports.enc.SetIBPMode(h, b.key_frame_interval, b.pattern_values[0], b.pattern_values[1],
                             b.frame_rate);
  }

  // A refusal is answered with the board library's own code (-19 for a
  // processor that does not run, as while the library restarts it; -1 for
  // a file it cannot make), so that the caller's log tells why; a raise
  // gives -1.
  int32_t r = -1;
  try {
    r = l.imports.enc.AviStreamCaptureStart(h, name.c_str());
  } catch (...) {
    r = -1;
  }
  if (r < 0) return r;
  b.recording = 1;
  return 0;
}

int32_t UnRecord_Video(uint16_t card, uint16_t channel, int32_t* frames) {
  if (frames != nullptr) *frames = 0;
  CARDLINK_CHECK_BOTH(-2);
  ChannelBlock& b = block_of(l, card, channel);
  if (b.recording == 0) return 0;
  b.recording = 0;
  const int32_t n = l.imports.enc.AviStreamCaptureCut(b.ChannelHandle);
  if (frames != nullptr) *frames = n;
  return 0;
}

int32_t Set_Record_Audio_Option(uint16_t card, uint16_t channel, uint8_t with_audio,
                                uint16_t value) {
  CARDLINK_CHECK_BOTH(-1);
  ChannelBlock& b = block_of(l, card, channel);
  b.with_audio = with_audio;
  b.audio_option_value = value;
  l.imports.enc.GetStreamType(b.ChannelHandle, &b.stream_type_setting);
  const uint16_t wanted = with_audio != 0 ? kStreamVideoAndAudio : kStreamVideoOnly;
  if (b.stream_type_setting != wanted) {
    b.stream_type_setting = wanted;
    l.imports.enc.SetStreamType(b.ChannelHandle, wanted);
  }
  return 0;
}

int32_t Set_PrepRecode_Time(uint16_t card, uint16_t channel, int32_t seconds) {
  CARDLINK_CHECK_BOTH(-1);
  l.imports.enc.SetPrepRecodeTime(block_of(l, card, channel).ChannelHandle, seconds);
  return 0;
}

int32_t Set_HighDefinition(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-1);
  l.imports.enc.HightdefinitionSet(block_of(l, card, channel).ChannelHandle);
  return 0;
}

int32_t Set_RecMode(uint16_t card, uint16_t channel, uint8_t on) {
  CARDLINK_CHECK_BOTH(-1);
  l.imports.enc.SetRecMode(block_of(l, card, channel).ChannelHandle, on);
  return 0;
}

}  // namespace cardlink
