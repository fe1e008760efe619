// The serial-port driver (Serialdrv): an installable driver whose one export,
// DriverProc, opens a serial port with the settings of HKEY_CURRENT_USER
// "Software\VQL\PTZ\setup" and writes PTZ control bytes to it. A small
// diagnostic dialog shows every byte sent and sends bytes typed by hand.
// The driver's state and the dialog's model live here in plain C++; the Qt
// dialog (serialdrv/qt) shows the model.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace serialdrv {

constexpr uint32_t DRV_LOAD = 1;
constexpr uint32_t DRV_OPEN = 3;
constexpr uint32_t DRV_CLOSE = 4;
constexpr uint32_t DRV_USER = 0x4000;
constexpr uint32_t DRV_USER_SEND = DRV_USER + 300;  // $412C
constexpr uint32_t DRV_USER_DIAG = DRV_USER + 301;  // $412D
constexpr const char* kSetupKey = "Software\\VQL\\PTZ\\setup";
constexpr size_t kHistory = 8;
constexpr size_t kMaxFieldBytes = 255;  // the dialog's send buffer
constexpr size_t kTrafficLimit = 1024;
// How long a close waits for the bytes sent before it to leave.
constexpr uint32_t kDrainTimeoutMs = 5000;

// The traffic field's text for bytes written: printable runs of two or more
// quoted, a lone printable byte and every other byte as two hex digits, each
// followed by a blank.
std::string FormatTraffic(const uint8_t* bytes, size_t n);

// The Send field's text as bytes: quotes open and close literal parts taken
// byte for byte; outside them blanks separate hexadecimal numbers (of more
// than two digits the last two count). nullopt when a character outside
// quotes is no hexadecimal digit or the bytes exceed 255; `why` (UTF-8)
// says which.
std::optional<std::vector<uint8_t>> ParseSendField(const std::string& text_cp936, std::string* why = nullptr);

// The diagnostic dialog as the driver keeps it.
struct DiagModel {
  bool created = false, visible = false;
  uintptr_t parent = 0;
  std::string traffic;                 // the traffic field (ASCII)
  std::vector<std::string> items;      // the combo box's list, first the newest (code page 936)
  std::vector<std::string> history;    // the send history, number 1 first (8 texts)
};

// What the driver needs of a dialog on screen. Every hook is the view's.
class DiagView {
 public:
  virtual ~DiagView() = default;
  virtual void create() = 0;           // the dialog made (first show)
  virtual void show(bool on) = 0;
  virtual void traffic_changed() = 0;  // the traffic field's text changed
  virtual void items_changed() = 0;    // the combo box's list changed
  virtual void destroy() = 0;          // DRV_CLOSE (a view the factory made deletes itself)
};

class Driver {
 public:
  int32_t Proc(uint32_t message, intptr_t param1, intptr_t param2);

  // The dialog's Send button with the field's text (UTF-8 from the screen).
  // False, and nothing sent or kept, when the text is refused (a character
  // code page 936 cannot hold, or what ParseSendField refuses); why says
  // why (UTF-8).
  bool SendField(const std::string& text_utf8, std::string* why = nullptr);
  // Writes the bytes to the port; false when the port is open and the write
  // failed or stopped short. Bytes written appear in the traffic field.
  bool Send(const uint8_t* bytes, size_t n);

  void set_view(DiagView* v) { view_ = v; }
  DiagModel& diag() { return diag_; }
  bool loaded() const { return loaded_; }
  bool port_open() const { return port_.is_open(); }
  int port_index() const { return port_index_; }
  bool software_flow() const { return software_flow_; }
  bool hardware_flow() const { return hardware_flow_; }
  intptr_t pointer_mode() const { return pointer_mode_; }

 private:
  void Load();
  bool Open(intptr_t pointer_mode);
  void Close();
  void ClosePort();
  void ShowDialog(uintptr_t parent);
  void HideDialog();
  void AddTraffic(const uint8_t* bytes, size_t n);
  void Remember(const std::string& text_cp936);

  bool loaded_ = false;  // DRV_LOAD came (on Windows: its two events exist)
  int port_index_ = -1;
  int64_t baud_ = -1, byte_size_ = -1, stop_bits_ = -1, parity_ = -1;
  bool software_flow_ = false, hardware_flow_ = false;
  intptr_t pointer_mode_ = 0;
  plat::SerialPort port_;
  DiagModel diag_;
  DiagView* view_ = nullptr;
  bool view_from_factory_ = false;  // made for the dialog's first show; gone at its destroy
};

// The one driver of the loaded library.
Driver& driver();
// Installs the view that dialogs are shown through (the library's Qt dialog
// when the host program runs Qt); nullptr keeps the dialog headless.
using ViewFactory = DiagView* (*)(Driver&);
void set_view_factory(ViewFactory f);

}  // namespace serialdrv

extern "C" {
// The installable driver's entry.
__attribute__((visibility("default"))) intptr_t DriverProc(uintptr_t driver_id, uintptr_t driver_handle,
                                                          uint32_t message, intptr_t param1, intptr_t param2);
}
