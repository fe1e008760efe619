// Preview, picture values of a card, snapshots, zoom and rotation, the card's
// two-wire bus, and the audio preview. Each operation maps its (card,
// channel) to the channel's handle and calls the encoder-board library.
#include <cstring>

#include "cardlink/ops_common.h"

namespace cardlink {

using namespace ops;

namespace {

// The rectangle the board's preview takes: left, top, right, bottom.
struct PreviewFrame {
  int32_t left, top, right, bottom;
};

void undisp(Library& l, ChannelBlock& b) {
  b.preview_on = 0;
  l.imports.enc.StopVideoPreview(b.ChannelHandle);
}

void disp(Library& l, ChannelBlock& b, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  undisp(l, b);
  b.preview_rect[0] = x;
  b.preview_rect[1] = y;
  b.preview_rect[2] = width;
  b.preview_rect[3] = height;
  b.preview_on = 1;
  b.preview_frame[0] = x;
  b.preview_frame[1] = y;
  b.preview_frame[2] = x + width;
  b.preview_frame[3] = y + height;
  PreviewFrame f{b.preview_frame[0], b.preview_frame[1], b.preview_frame[2], b.preview_frame[3]};
  l.imports.enc.StartVideoPreview(b.ChannelHandle, 0, &f, 0, 128, 25);
}

// Shows the preview again with the stored rectangle (its low 16 bits) when it
// is on.
void redisplay_if_on(Library& l, ChannelBlock& b) {
  if (b.preview_on == 0) return;
  disp(l, b, static_cast<uint16_t>(b.preview_rect[0]), static_cast<uint16_t>(b.preview_rect[1]),
       static_cast<uint16_t>(b.preview_rect[2]), static_cast<uint16_t>(b.preview_rect[3]));
}

enum PictureValue { kStandard = 0, kBrightness = 1, kContrast = 2, kSaturation = 3, kHue = 4 };

// Reads the card's picture values from channel 1's processor into channel 1's
// record.
int32_t* read_picture_values(Library& l, uint16_t card) {
  ChannelBlock& b = block_of(l, card, 1);
  int32_t* v = b.picture_values;
  uint32_t standard = static_cast<uint32_t>(v[kStandard]);
  l.imports.enc.GetVideoPara(b.ChannelHandle, &standard, &v[kBrightness], &v[kContrast],
                             &v[kSaturation], &v[kHue]);
  v[kStandard] = static_cast<int32_t>(standard);
  return v;
}

// Replaces one picture value and sends the set. A card applies its picture
// values as a whole, so every started channel of the card gets them, channel
// 1's processor first.
int32_t set_picture_value(uint16_t card, PictureValue which, int32_t value) {
  CARDLINK_CHECK_CARD(-1);
  int32_t* v = read_picture_values(l, card);
  v[which] = value;
  CardGroup& c = card_of(l, card);
  for (int ch = 0; ch < kChannelsPerCard; ++ch) {
    const ChannelBlock& b = c.channels[ch];
    if (ch != 0 && (b.started == 0 || b.ChannelHandle == 0)) continue;
    l.imports.enc.SetVideoPara(b.ChannelHandle, v[kBrightness], v[kContrast], v[kSaturation],
                               v[kHue]);
  }
  return 0;
}

template <class T>
int32_t get_picture_value(uint16_t card, PictureValue which, T* out) {
  CARDLINK_CHECK_CARD(-1);
  const int32_t* v = read_picture_values(l, card);
  if (out != nullptr) *out = static_cast<T>(v[which]);
  return 0;
}

}  // namespace

// ---- Preview -------------------------------------------------------------------

int32_t Disp_Video(uint16_t card, uint16_t channel, uint16_t x, uint16_t y, uint16_t width,
                   uint16_t height) {
  CARDLINK_CHECK_BOTH(-2);
  disp(l, block_of(l, card, channel), x, y, width, height);
  return 0;
}

int32_t UnDisp_Video(uint16_t card, uint16_t channel) {
  CARDLINK_CHECK_BOTH(-3);
  undisp(l, block_of(l, card, channel));
  return 0;
}

int32_t Set_Video_Disp_Option(uint16_t card, uint16_t channel, uint32_t window) {
  CARDLINK_CHECK_BOTH(-1);
  ChannelBlock& b = block_of(l, card, channel);
  b.preview_window = window;
  redisplay_if_on(l, b);
  return 0;
}

int32_t Set_Video_Disp_Rect(uint16_t card, uint16_t channel, uint16_t x, uint16_t y,
                            uint16_t width, uint16_t height) {
  CARDLINK_CHECK_BOTH(-1);
  ChannelBlock& b = block_of(l, card, channel);
  b.preview_rect[0] = x;
  b.preview_rect[1] = y;
  b.preview_rect[2] = width;
  b.preview_rect[3] = height;
  redisplay_if_on(l, b);
  return 0;
}

int32_t Get_Video_Disp_Rect(uint16_t card, uint16_t channel, uint16_t* x, uint16_t* y,
                            uint16_t* width, uint16_t* height) {
  CARDLINK_CHECK_BOTH(-1);
  const ChannelBlock& b = block_of(l, card, channel);
  if (x != nullptr) *x = static_cast<uint16_t>(b.preview_rect[0]);
  if (y != nullptr) *y = static_cast<uint16_t>(b.preview_rect[1]);
  if (width != nullptr) *width = static_cast<uint16_t>(b.preview_rect[2]);
  if (height != nullptr) *height = static_cast<uint16_t>(b.preview_rect[3]);
  return 0;
}

// ---- Picture values of a card ---------------------------------------------------

int32_t Set_Card_Bright(uint16_t card, int8_t value) {
  return set_picture_value(card, kBrightness, value);  // sign-extended from 8 bits
}
int32_t Get_Card_Bright(uint16_t card, uint8_t* value) {
  return get_picture_value(card, kBrightness, value);  // the low byte
}
int32_t Set_Card_Hue(uint16_t card, int8_t value) { return set_picture_value(card, kHue, value); }
int32_t Get_Card_Hue(uint16_t card, uint8_t* value) {
  return get_picture_value(card, kHue, value);
}
int32_t Set_Card_Contrast(uint16_t card, uint16_t value) {
  return set_picture_value(card, kContrast, value);
}
int32_t Get_Card_Contrast(uint16_t card, uint16_t* value) {
  return get_picture_value(card, kContrast, value);
}
int32_t Set_Card_Chroma_U(uint16_t card, uint16_t value) {
  return set_picture_value(card, kSaturation, value);
}
int32_t Get_Card_Chroma_U(uint16_t card, uint16_t* value) {
  return get_picture_value(card, kSaturation, value);
}
int32_t Set_Card_Chroma_V(uint16_t card, uint16_t value) {
  return set_picture_value(card, kSaturation, value);
}
int32_t Get_Card_Chroma_V(uint16_t card, uint16_t* value) {
  return get_picture_value(card, kSaturation, value);
}

// ---- Other channel operations ---------------------------------------------------

int32_t Save_Video_To_Bmp(uint16_t card, uint16_t channel, const char* file_name) {
  CARDLINK_CHECK_BOTH(-1);
  l.imports.enc.SnapBitMap(block_of(l, card, channel).ChannelHandle,
                           file_name != nullptr ? file_name : "");
  return 0;
}

int32_t Zoom_ViewPSet(uint16_t card, uint16_t channel, int32_t left, int32_t top, int32_t right,
                      int32_t bottom) {
  CARDLINK_CHECK_BOTH(-1);
  l.imports.enc.ZoomViewPset(block_of(l, card, channel).ChannelHandle, left, top, right, bottom);
  return 0;
}

int32_t Set_RotateAngle(uint16_t card, uint16_t channel, int32_t angle) {
  CARDLINK_CHECK_BOTH(-1);
  return l.imports.enc.SetRotateAngle(block_of(l, card, channel).ChannelHandle, angle);
}

int32_t IIC_Read(uint16_t card, int32_t device, int32_t reg, int32_t* value) {
  CARDLINK_CHECK_CARD(-1);
  int32_t copy = value != nullptr ? *value : 0;
  const int32_t r = l.imports.enc.iicRead(block_of(l, card, 1).ChannelHandle, device, reg, &copy);
  if (value != nullptr) *value = copy;
  return r;
}

int32_t IIC_Write(uint16_t card, int32_t device, int32_t reg, int32_t value) {
  CARDLINK_CHECK_CARD(-1);
  return l.imports.enc.iicWrite(block_of(l, card, 1).ChannelHandle, device, reg, value);
}

// ---- Audio preview ----------------------------------------------------------------

namespace {

int32_t start_audio_preview(uint16_t card) {
  CARDLINK_CHECK_CARD(-1);
  if (l.audio_preview_on == 0) {
    l.audio_preview_on = 1;
    l.audio_preview_card = card;
    l.audio_preview_channel = 1;
    l.imports.enc.SetAudioPreview(block_of(l, card, 1).ChannelHandle, 1);
  }
  return 0;
}

// Ends the preview when it is on: true when it was.
bool stop_audio_preview(Library& l) {
  if (l.audio_preview_on == 0) return false;
  l.audio_preview_on = 0;
  // The remembered card may have gone with a new start: its record then
  // names no processor.
  if (l.audio_preview_card >= 1 && l.audio_preview_card <= kCards &&
      channel_ok(l.audio_preview_channel))
    l.imports.enc.SetAudioPreview(
        block_of(l, l.audio_preview_card, l.audio_preview_channel).ChannelHandle, 0);
  return true;
}

}  // namespace

int32_t Open_Audio_Preview(int32_t, uint16_t card) { return start_audio_preview(card); }
int32_t Start_Audio_Preview(uint16_t card) { return start_audio_preview(card); }

int32_t Stop_Audio_Preview(int32_t) {
  Library& l = lib();
  Lock lk(l.mu);
  stop_audio_preview(l);
  return 0;
}

int32_t Close_Audio_Preview() {
  Library& l = lib();
  Lock lk(l.mu);
  // With no preview of its own on, the host's talk-back slot in the server
  // is released instead.
  if (!stop_audio_preview(l)) l.imports.vid.Stop_Listen();
  return 0;
}

}  // namespace cardlink
