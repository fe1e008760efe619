// The PTZ keypad's frames on TCP port 1215: every frame begins with "$KZC:"
// and a type byte; numbers are big-endian 16-bit; texts are code page 936
// bytes without an end byte. The keypad sends a login (1), commands (2) and
// diagnostic texts (3); the server answers logins (1), sends empty frames of
// type 2 and diagnostic texts (3).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tiltpad {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t PtzPort = 1215;
constexpr char kMarker[] = "$KZC:";
constexpr size_t kMarkerLen = 5;
constexpr size_t kMaxUserName = 30;   // bytes of a login's user name
constexpr size_t kMaxDiagText = 248;  // bytes of a diagnostic text

// The keypad's controls and the codes their commands carry.
enum PtzCode : uint8_t {
  ZoomIn = 1, ZoomOut = 2, LightDec = 3, LightAdd = 4, FocusDec = 5, FocusAdd = 6,
  Middle = 7, Top = 8, Botton = 9, Left = 10, Right = 11, LTop = 12, Lbotton = 13, RTop = 14, RBotton = 15,
  Monitor = 16, Camera = 17, Set = 18, Disp = 19, Set1 = 20, Set2 = 21, Set3 = 22, Set4 = 23,
  AuxOn = 24, AuxOff = 25, Aux1 = 26, Aux2 = 27, Aux3 = 28, Aux4 = 29,
  AutoScan = 30, AutoFocus = 31, AutoIris = 32, Vicon = 33, Other = 34, IdleCode = 35,
};

struct PtzCommandFrame {
  uint8_t code = 0;
  uint8_t speed = 0;
  uint16_t monitor = 0, camera = 0, preset = 0, aux = 0;
  bool idle_code = false;
  bool pressed = false;
};

// Keypad to server. A user name longer than 30 bytes is cut to 30; a text
// longer than 248 bytes gives an empty frame (nothing to send).
Bytes PtzLoginFrame(bool local, std::string_view user_cp936);
Bytes BuildCommandFrame(const PtzCommandFrame& f);  // 18 bytes
Bytes PtzDiagFrame(std::string_view text_cp936);

// The server's answer to a login, as the keypad acts on it.
struct PtzLoginReply {
  uint8_t status = 0;
  uint8_t mask_a = 0, mask_b = 0;
  uint8_t monitor_min = 0;
  uint16_t monitor_max = 0;
  uint8_t camera_min = 0;
  uint16_t camera_max = 0;
  uint8_t preset_min = 0;
  uint16_t preset_max = 0;
  uint8_t aux_min = 0;
  uint16_t aux_max = 0;
  uint8_t speed_min = 0, speed_max = 0, speed_step = 0, speed_pos = 0;
  std::string mode_text;  // code page 936
};
// Builds a reply frame (the server's side; the tests' loopback server speaks
// it). A refusal (status other than 0) is the 8-byte frame.
Bytes BuildLoginReply(const PtzLoginReply& r);
Bytes BuildServerEmptyFrame();  // type 2, six bytes

// The receive ring: 1024 bytes, read and write positions wrapping from 1023
// to 0; pending = (write - read) mod 1024, so at most 1023 bytes wait.
class PtzReceiveRing {
 public:
  static constexpr uint16_t kSize = 1024;
  void reset() { read_ = write_ = 0; }
  uint16_t pending() const { return uint16_t((write_ - read_) & (kSize - 1)); }
  uint16_t room() const { return uint16_t(kSize - 1 - pending()); }
  // False, and nothing appended, when the bytes do not fit.
  bool append(const uint8_t* p, size_t n);
  Bytes pending_bytes() const;
  void consume(size_t n);
  uint16_t read_pos() const { return read_; }
  uint16_t write_pos() const { return write_; }
  void set_positions_for_test(uint16_t p) { read_ = write_ = p & (kSize - 1); }

 private:
  std::array<uint8_t, kSize> buf_{};
  uint16_t read_ = 0, write_ = 0;
};

// One frame cut from the ring by the parse step.
struct PtzFrame {
  enum Kind { None, LoginReply, Empty, Diag, Malformed } kind = None;
  PtzLoginReply reply;  // LoginReply
  std::string text;     // Diag: the text bytes (code page 936)
};

// One parse step: consumes the frame at the read position, if it is whole.
// Bytes that do not begin a frame (a lost or inserted byte, an unknown type,
// a length too short for its own head) are skipped up to the next "$KZC:";
// a frame that is not yet whole waits for its last byte. A login reply whose
// length is too short for the fields its status carries is consumed and
// reported as Malformed. kind None: nothing more to take now.
PtzFrame ParseStep(PtzReceiveRing& ring);

}  // namespace tiltpad
