/*
 * Edits the picture values of one selected card at a time, writing each change to the card's
 * record and sending it to the card. SelectCard must come first, since the editing methods do
 * nothing without a valid card. Changes pass through SetValue, which picks the day or night set in
 * use; ShowSet, ResetValues and RecallTemp are built on it. Records live in the services' table,
 * or in a local one when there is none. Ok saves the table and Cancel reloads it.
 */
#include "recstation/app/picture_quality.h"

#include <algorithm>
#include <atomic>

#include "recstation/devices/card_calls.h"
#include "recstation/state/resource_module.h"

namespace rec {
namespace {
// A count and not a flag, so that closing one editor does not hide another that is still open.
std::atomic<int> g_open_editors{0};
}

int quality_value(const PictureValues& v, QualityItem item) {
  switch (item) {
    case kQualityBrightness: return v.brightness;
    case kQualityContrast: return v.contrast;
    case kQualityHue: return v.hue;
    case kQualityChromaU: return v.chroma_u;
    case kQualityChromaV: return v.chroma_v;
  }
  return 0;
}

void set_quality_value(PictureValues& v, QualityItem item, int value) {
  const QualityRange r = kQualityRanges[size_t(item)];
  // Clamping comes before the narrowing casts below: a brightness of 200 becomes 127, where a bare
  // cast to int8_t would give -56.
  value = std::clamp(value, r.lo, r.hi);
  switch (item) {
    case kQualityBrightness: v.brightness = int8_t(value); break;
    case kQualityContrast: v.contrast = uint16_t(value); break;
    case kQualityHue: v.hue = int8_t(value); break;
    case kQualityChromaU: v.chroma_u = uint16_t(value); break;
    case kQualityChromaV: v.chroma_v = uint16_t(value); break;
  }
}

bool PictureQualityDialogOpen() { return g_open_editors.load() > 0; }

PictureQualityEditor::PictureQualityEditor(const RecorderServices& services) : s_(services) {
  ++g_open_editors;
  // The card count may exceed what the tables hold, so the smaller limit applies. Cards are
  // numbered from 1.
  const int count = std::min(s_.cards.count, kPictureCards);
  for (int k = 1; k <= count; ++k)
    if (s_.cards.present[size_t(k)]) names_.emplace_back(TextByNumber(42) + std::to_string(k), k);
}

PictureQualityEditor::~PictureQualityEditor() { --g_open_editors; }

// The selection is cleared first, so an unknown name leaves no card selected.
int PictureQualityEditor::SelectCard(std::string_view name) {
  card_ = 0;
  for (const auto& [text, k] : names_)
    if (text == name) card_ = k;
  return card_;
}

bool PictureQualityEditor::valid_card() const {
  return card_ >= 1 && card_ <= std::min(s_.cards.count, kPictureCards);
}

// Null without a valid card, which callers must test. The pointer leads into the live table, so
// writes through it are edits.
CardPictureSettings* PictureQualityEditor::record() {
  if (!valid_card()) return nullptr;
  CardPictureTable& t = s_.pictures ? *s_.pictures : local_;
  return &t[size_t(card_)];
}

const CardPictureSettings* PictureQualityEditor::record() const {
  if (!valid_card()) return nullptr;
  const CardPictureTable& t = s_.pictures ? *s_.pictures : local_;
  return &t[size_t(card_)];
}

CardPictureSettings PictureQualityEditor::settings() const {
  const CardPictureSettings* r = record();
  return r ? *r : CardPictureSettings{};
}

// The channels' flag is preferred when there are channels; the local one stands in without them.
bool PictureQualityEditor::NightInUse() const {
  if (!valid_card()) return false;
  return s_.channels ? s_.channels->card_on_night_set(uint16_t(card_)) : local_night_[size_t(card_)];
}

PictureValues PictureQualityEditor::CurrentSet() const {
  const CardPictureSettings r = settings();
  return NightInUse() ? r.night : r.day;
}

// Addresses the card in card_, which the caller must have set; without card calls nothing is sent.
void PictureQualityEditor::send(QualityItem item, int value) {
  if (!s_.calls) return;
  const auto card = uint16_t(card_);
  switch (item) {
    case kQualityBrightness: s_.calls->Set_Card_Bright(card, int8_t(value)); break;
    case kQualityContrast: s_.calls->Set_Card_Contrast(card, uint16_t(value)); break;
    case kQualityHue: s_.calls->Set_Card_Hue(card, int8_t(value)); break;
    case kQualityChromaU: s_.calls->Set_Card_Chroma_U(card, uint16_t(value)); break;
    case kQualityChromaV: s_.calls->Set_Card_Chroma_V(card, uint16_t(value)); break;
  }
}

void PictureQualityEditor::SetValue(QualityItem item, int value) {
  CardPictureSettings* r = record();
  if (!r) return;
  PictureValues& set = NightInUse() ? r->night : r->day;
  set_quality_value(set, item, value);
  // Reads the value back from the set, so the card receives the clamped one: a contrast of 600 is
  // stored and sent as 510.
  send(item, quality_value(set, item));
}

void PictureQualityEditor::ShowSet(const PictureValues& v) {
  for (QualityItem item : {kQualityHue, kQualityChromaU, kQualityChromaV, kQualityBrightness, kQualityContrast})
    SetValue(item, quality_value(v, item));
}

// Changes only which set is in use and sends no values.
void PictureQualityEditor::SetNightInUse(bool down) {
  if (!valid_card()) return;
  if (s_.channels)
    s_.channels->set_card_on_night_set(uint16_t(card_), down);
  else
    local_night_[size_t(card_)] = down;
}

void PictureQualityEditor::SetNightSwitch(bool on) {
  if (CardPictureSettings* r = record()) r->QualityNightOpen = on;
}

void PictureQualityEditor::SetNightTime(int tag, int hour, int minute) {
  CardPictureSettings* r = record();
  if (!r) return;
  // Minutes since midnight: 22:30 gives 22 * 60 + 30 = 1350, and the clamps keep the result within
  // 0..1439.
  const auto m = uint16_t(std::clamp(hour, 0, 23) * 60 + std::clamp(minute, 0, 59));
  if (tag == 1) r->QualityNightStartTime = m;
  if (tag == 2) r->QualityNightEndTime = m;
}

void PictureQualityEditor::ResetValues() {
  if (!valid_card()) return;
  for (QualityItem item : {kQualityBrightness, kQualityContrast, kQualityHue, kQualityChromaU, kQualityChromaV})
    SetValue(item, kQualityRanges[size_t(item)].reset);
}

void PictureQualityEditor::StoreTemp(int i, const PictureValues& shown) {
  CardPictureSettings* r = record();
  if (!r || i < 1 || i > 4) return;
  // Slots are numbered 1..4 and stored at 0..3. The present mark is what lets RecallTemp tell a
  // stored set from an untouched slot.
  r->temp[size_t(i - 1)] = shown;
  r->temp_present[size_t(i - 1)] = true;
}

bool PictureQualityEditor::RecallTemp(int i) {
  CardPictureSettings* r = record();
  if (!r || i < 1 || i > 4 || !r->temp_present[size_t(i - 1)]) return false;
  // Recalling overwrites the set in use and sends it, as moving the scroll bars would.
  ShowSet(r->temp[size_t(i - 1)]);
  return true;
}

bool PictureQualityEditor::TempSaved(int i) const {
  return i >= 1 && i <= 4 && settings().temp_present[size_t(i - 1)];
}

bool PictureQualityEditor::Ok() {
  // The whole table is saved, not only the selected card's record.
  const CardPictureTable& t = s_.pictures ? *s_.pictures : local_;
  return SaveCardPictureSettings(t);
}

void PictureQualityEditor::Cancel() {
  CardPictureTable& t = s_.pictures ? *s_.pictures : local_;
  // The copy is taken before the reload overwrites the table, because it holds the values last
  // edited for each card.
  const CardPictureTable before = t;
  LoadCardPictureSettings(t);
  const int count = std::min(s_.cards.count, kPictureCards);
  const int keep = card_;
  for (int k = 1; k <= count; ++k) {
    if (!s_.cards.present[size_t(k)]) continue;
    // NightInUse and send work on card_, so the loop borrows it and the selection is put back
    // afterwards.
    card_ = k;
    const bool night = NightInUse();
    const PictureValues& was = night ? before[size_t(k)].night : before[size_t(k)].day;
    const PictureValues& now = night ? t[size_t(k)].night : t[size_t(k)].day;
    // A card edited from contrast 64 to 100 gets only the contrast 64 again; its unchanged values
    // are not sent.
    for (QualityItem item : {kQualityBrightness, kQualityContrast, kQualityHue, kQualityChromaU, kQualityChromaV})
      if (quality_value(was, item) != quality_value(now, item)) send(item, quality_value(now, item));
  }
  card_ = keep;
}

}  // namespace rec
