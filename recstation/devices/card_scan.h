// What the start-up scan of the cards keeps (one record per card) and the
// card controller link's commands it uses; the alarm actions and the
// controller link build on them.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace rec {

// The card controller link's commands as the start-up uses them.
class CardControllerLink {
 public:
  virtual ~CardControllerLink() = default;
  virtual int32_t ScanCardDevices() = 0;  // 0 done, -1 driver absent
  virtual uint8_t VideoChipCount() = 0;
  virtual uint8_t ProcessorCount() = 0;
  virtual std::string ReadControllerVersion(int device, int kind) = 0;
  virtual int32_t SetRunMark(int device, uint8_t value) = 0;
  virtual int32_t SetRunState(int device, uint8_t value) = 0;
  virtual int32_t ReadControllerStatus(int device) = 0;  // 0..255, or negative
  virtual bool ReleaseCardDevices() = 0;
  // How card n presents itself: a card of one processor, of four, or none;
  // its identity text (model at offsets 3-4, capability byte at offset 5).
  enum class CardSpan { None, One, Four };
  virtual CardSpan IdentifyCard(int card, std::string& identity) = 0;
};

inline constexpr int kMaxCards = 16;
inline constexpr const char* kNewControllerVersion = "VerP.1";

struct CardRecord {
  bool present = false;
  uint16_t model = 0;
  std::string identity;
  bool watchdog_capable = false;
  bool alarm_io_capable = false;
  uint8_t capability = 0;
  int32_t AlarmIoKind = 0;
};

struct CardScanState {
  int CardCount = 0;
  int VideoChips = 0;
  int ControllerKind = 0;  // 0 none, 1 older (run mark), 2 "VerP.1" (run state)
  std::array<CardRecord, kMaxCards + 1> cards{};  // 1..16
};

}  // namespace rec
