// The picture quality dialog's logic: per card, the five video input values
// (brightness, contrast, hue, chroma U, chroma V) of the set the card runs
// on now (its night set while night values are in use, else its day set),
// sent to the card at every change; the night switch and window; four
// temporary sets; OK saves every card's record to the registry, Cancel
// reloads them and sends each card only the values that differ from what the
// dialog left on it. While an editor exists the main timer does not switch
// cards between their day and night sets.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recstation/app/dialog_services.h"

namespace rec {

enum QualityItem : int {
  kQualityBrightness = 0,
  kQualityContrast = 1,
  kQualityHue = 2,
  kQualityChromaU = 3,
  kQualityChromaV = 4,
};
struct QualityRange {
  int lo, hi;
  int reset;  // what button "0" restores
};
inline constexpr std::array<QualityRange, 5> kQualityRanges = {
    QualityRange{-128, 127, 85}, QualityRange{0, 510, 64}, QualityRange{-128, 127, 6},
    QualityRange{0, 510, 64}, QualityRange{0, 510, 64}};

int quality_value(const PictureValues& v, QualityItem item);
void set_quality_value(PictureValues& v, QualityItem item, int value);

// True while a picture quality dialog exists (the main timer's day/night
// switching pauses).
bool PictureQualityDialogOpen();

class PictureQualityEditor {
 public:
  // Builds the list of present cards ("<text 42><k>" to k).
  explicit PictureQualityEditor(const RecorderServices& services);
  ~PictureQualityEditor();
  PictureQualityEditor(const PictureQualityEditor&) = delete;
  PictureQualityEditor& operator=(const PictureQualityEditor&) = delete;

  const std::vector<std::pair<std::string, int>>& CardNames() const { return names_; }
  // CardComb change: the card of the name, 0 when the name is not offered.
  int SelectCard(std::string_view name);
  int card() const { return card_; }
  bool valid_card() const;

  // Of the selected card (defaults when none).
  CardPictureSettings settings() const;
  bool NightInUse() const;
  PictureValues CurrentSet() const;

  // A scroll bar's change: the value goes into the current set and to the
  // card at once. Values outside the item's range are clamped.
  void SetValue(QualityItem item, int value);
  // Shows a set: the five values go through SetValue in the order hue,
  // chroma U, chroma V, brightness, contrast.
  void ShowSet(const PictureValues& v);
  // The day/night toggle: night values in use := down. The caller then
  // shows the current set (ShowSet(CurrentSet())), which sends it.
  void SetNightInUse(bool down);
  // The night box and the two time pickers (tag 1 start, 2 end).
  void SetNightSwitch(bool on);
  void SetNightTime(int tag, int hour, int minute);
  // Button "0" (left button): every value back to the item's reset value.
  void ResetValues();
  // Buttons "1".."4": right button stores the shown values; left button
  // shows a stored set (false when set i was never stored).
  void StoreTemp(int i, const PictureValues& shown);
  bool RecallTemp(int i);
  bool TempSaved(int i) const;

  // OK: saves every card's record; false when the registry refused.
  bool Ok();
  // Cancel: reloads every record and sends the differences.
  void Cancel();

 private:
  CardPictureSettings* record();
  const CardPictureSettings* record() const;
  void send(QualityItem item, int value);

  RecorderServices s_;
  CardPictureTable local_{};  // when the services hold no table
  std::array<bool, kPictureCards + 1> local_night_{};
  std::vector<std::pair<std::string, int>> names_;
  int card_ = 0;
};

}  // namespace rec
