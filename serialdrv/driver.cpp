#include "serialdrv/driver.h"

#include <cctype>
#include <cstdio>

#include "platform/registry.h"
#include "platform/text.h"

namespace serialdrv {
namespace {

ViewFactory g_factory = nullptr;

bool printable(uint8_t c) { return c >= 32 && c <= 126; }

std::string hex(uint8_t c) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X ", c);
  return b;
}

// A 4-byte number: a DWORD value, or four bytes of a binary one.
std::optional<int64_t> read_number(const plat::RegKey& k, const char* name) {
  if (auto v = k.read_dword(name)) return int64_t(*v);
  uint8_t b[4];
  if (auto n = k.read_binary(name, b, sizeof b); n && *n == 4)
    return int64_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  return std::nullopt;
}

bool starts_with_nocase(const std::string& s, const std::string& prefix) {
  if (prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// The first character of a UTF-8 text that code page 936 cannot hold as
// itself; empty when it holds them all.
std::string first_character_not_held(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 1;
    while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) ++n;
    const std::string_view ch = utf8.substr(i, n);
    if (!plat::utf8_to_cp936_whole(ch)) return std::string(ch);
    i += n;
  }
  return {};
}

}  // namespace

std::string FormatTraffic(const uint8_t* bytes, size_t n) {
  std::string out, run;
  auto flush = [&] {
    if (run.size() >= 2) out += "\"" + run + "\" ";
    else if (run.size() == 1) out += hex(uint8_t(run[0]));
    run.clear();
  };
  for (size_t i = 0; i < n; ++i) {
    if (printable(bytes[i])) {
      run.push_back(char(bytes[i]));
      continue;
    }
    flush();
    out += hex(bytes[i]);
  }
  flush();
  return out;
}

std::optional<std::vector<uint8_t>> ParseSendField(const std::string& text, std::string* why) {
  std::vector<uint8_t> out;
  bool quoted = false, in_number = false;
  uint8_t number = 0;
  auto end_number = [&] {
    if (in_number) out.push_back(number);
    in_number = false;
    number = 0;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      if (!quoted) end_number();
      quoted = !quoted;
      continue;
    }
    if (quoted) {
      out.push_back(c);
    } else if (c == ' ') {
      end_number();
    } else {
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 87;
      else if (c >= 'A' && c <= 'F') digit = c - 55;
      else {
        // Named as the screen shows it: a Chinese character whole, in UTF-8.
        const size_t n = c >= 0x81 && c <= 0xFE && i + 1 < text.size() ? 2 : 1;
        if (why) *why = "not a hexadecimal digit: " + plat::cp936_to_utf8(text.substr(i, n));
        return std::nullopt;
      }
      number = uint8_t(number * 16 + digit);
      in_number = true;
    }
    if (out.size() > kMaxFieldBytes) break;
  }
  end_number();
  if (out.size() > kMaxFieldBytes) {
    if (why) *why = "more than 255 bytes";
    return std::nullopt;
  }
  return out;
}

Driver& driver() {
  static Driver* d = new Driver;  // lives as long as the library
  return *d;
}

void set_view_factory(ViewFactory f) { g_factory = f; }

int32_t Driver::Proc(uint32_t message, intptr_t param1, intptr_t param2) {
  switch (message) {
    case DRV_LOAD:
      Load();
      return 1;
    case DRV_OPEN:
      return Open(param2) ? 1 : 0;
    case DRV_CLOSE:
      Close();
      return 1;
    case DRV_USER_SEND: {
      // A call that names no bytes, or a negative count, is refused.
      if (param1 == 0 || param2 < 0) return 0;
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(param1);
      if (pointer_mode_ == 1) bytes = *reinterpret_cast<const uint8_t* const*>(param1);
      if (bytes == nullptr) return 0;
      return Send(bytes, size_t(param2)) ? 1 : 0;
    }
    case DRV_USER_DIAG:
      if (param2 == 0) ShowDialog(uintptr_t(param1));
      else if (param2 == 1) HideDialog();
      return 1;
    default:
      return 1;
  }
}

void Driver::Load() {
  port_index_ = -1;
  baud_ = byte_size_ = stop_bits_ = parity_ = -1;
  software_flow_ = hardware_flow_ = false;
  loaded_ = true;
}

bool Driver::Open(intptr_t pointer_mode) {
  pointer_mode_ = pointer_mode;
  const auto key = plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, false);
  if (!key) return false;
  const auto port = key->read_string("port");
  if (!port || port->size() < 8) return false;
  if (!std::isdigit(static_cast<unsigned char>((*port)[0])) || !std::isdigit(static_cast<unsigned char>((*port)[1])))
    return false;
  port_index_ = ((*port)[0] - '0') * 10 + ((*port)[1] - '0');
  software_flow_ = (*port)[6] != '0';
  hardware_flow_ = (*port)[7] != '0';
  const auto baud = read_number(*key, "baud"), bits = read_number(*key, "databits"),
             stop = read_number(*key, "stopbits"), parity = read_number(*key, "parity");
  if (!baud || !bits || !stop || !parity) return false;
  baud_ = *baud;
  byte_size_ = *bits;
  stop_bits_ = *stop;
  parity_ = *parity;
  if (!loaded_) return false;
  ClosePort();
  if (parity_ < 0 || parity_ > 4 || stop_bits_ < 0 || stop_bits_ > 2 || baud_ <= 0 || baud_ > 0xFFFFFFFF) return false;
  plat::SerialSettings s;
  s.baud = uint32_t(baud_);
  s.data_bits = int(byte_size_);
  s.parity = plat::Parity(parity_);
  s.stop_bits = plat::StopBits(stop_bits_);
  s.xon_xoff = software_flow_;
  s.rts_cts = hardware_flow_;
  auto p = plat::SerialPort::open("COM" + std::to_string(port_index_ + 1), s);
  if (!p) return false;
  port_ = std::move(*p);
  // What waits to be read is old. Nothing of ours waits to be written (the
  // last close let it all go out); an output purge here would only catch
  // bytes of the last open still on their way through the device.
  port_.purge(true, false);
  port_.set_dtr(true);
  return true;
}

void Driver::ClosePort() {
  if (!port_.is_open()) return;
  // A send returns once its bytes are written to the port: they leave before
  // the port closes, and only what came in is dropped.
  // A line held back by its handshake for longer gives up what it holds.
  const bool drained = port_.drain(kDrainTimeoutMs);
  port_.set_dtr(false);
  port_.purge(true, !drained);
  port_.close();
}

void Driver::Close() {
  if (diag_.created) {
    if (auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, true))
      for (size_t n = 1; n <= kHistory; ++n)
        k->write_string("String " + std::to_string(n), n <= diag_.history.size() ? diag_.history[n - 1] : "");
    if (view_) view_->destroy();
    if (view_from_factory_) view_ = nullptr;
    view_from_factory_ = false;
    diag_ = DiagModel{};
  }
  ClosePort();
  loaded_ = false;
}

bool Driver::Send(const uint8_t* bytes, size_t n) {
  if (!port_.is_open() || n == 0) return true;
  const int64_t r = port_.write(bytes, n);
  const size_t written = r > 0 ? size_t(r) : 0;
  AddTraffic(bytes, written);
  if (written != n) port_.purge(false, true);  // the line's error state cleared
  return written == n;
}

void Driver::AddTraffic(const uint8_t* bytes, size_t n) {
  if (!diag_.created || n == 0) return;
  if (diag_.traffic.size() + n > kTrafficLimit) diag_.traffic.erase(0, diag_.traffic.size() / 4);
  diag_.traffic += FormatTraffic(bytes, n);
  if (view_) view_->traffic_changed();
}

bool Driver::SendField(const std::string& text_utf8, std::string* why) {
  // The field's characters as the code page holds them, every one as
  // itself: "x😀" is never sent (or kept) as "x?".
  const auto held = plat::utf8_to_cp936_whole(text_utf8);
  if (!held) {
    if (why) *why = "a character code page 936 cannot hold: " + first_character_not_held(text_utf8);
    return false;
  }
  const std::string& text = *held;
  const auto bytes = ParseSendField(text, why);
  if (!bytes) return false;
  if (!bytes->empty()) Send(bytes->data(), bytes->size());
  Remember(text);
  return true;
}

void Driver::Remember(const std::string& text) {
  for (const auto& item : diag_.items)
    if (starts_with_nocase(item, text)) return;
  diag_.items.insert(diag_.items.begin(), text);
  if (diag_.items.size() > kHistory) diag_.items.erase(diag_.items.begin() + kHistory);
  diag_.history.insert(diag_.history.begin(), text);
  diag_.history.resize(kHistory);
  if (view_) view_->items_changed();
}

void Driver::ShowDialog(uintptr_t parent) {
  if (!diag_.created) {
    diag_.created = true;
    diag_.parent = parent;
    diag_.history.assign(kHistory, "");
    if (auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, kSetupKey, false))
      for (size_t n = 1; n <= kHistory; ++n) diag_.history[n - 1] = k->read_string("string " + std::to_string(n)).value_or("");
    diag_.items = diag_.history;
    if (!view_ && g_factory) {
      view_ = g_factory(*this);
      view_from_factory_ = view_ != nullptr;
    }
    if (view_) view_->create();
  }
  diag_.visible = true;
  if (view_) view_->show(true);
}

void Driver::HideDialog() {
  if (!diag_.created) return;
  diag_.visible = false;
  if (view_) view_->show(false);
}

}  // namespace serialdrv
