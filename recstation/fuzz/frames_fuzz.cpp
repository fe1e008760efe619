// Fuzz target of the frames that come from outside the recorder on its wires:
// the alarm controller's keyed request and reply bytes, and what the serial
// peripheral receives on its port together with the video server's serial
// commands. Nothing may read or write outside the frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "recstation/devices/comm.h"
#include "recstation/devices/controller_frame.h"
#include "recstation/devices/serial_peripheral.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // The controller: nine request bytes, and a reply unscrambled by the key
  // and shift the request names.
  if (const auto req = rec::controller_frame::parse_request(data)) {
    const auto again = rec::controller_frame::request(req->selector, req->key, req->shift);
    if (!rec::controller_frame::parse_request(again.data())) std::abort();
  }
  const std::vector<uint8_t> reply(data + 9, data + size);
  (void)rec::controller_frame::unscramble(reply, data[1], uint8_t(1 + data[0] % 6));

  // The serial peripheral, its port never opened: received bytes and the
  // video server's commands, interleaved as the input says.
  static rec::TComm comm;
  rec::SerialPeripheralOptions o;
  o.PTZType = data[2] % 6;
  rec::SerialPeripheral sp(comm, 0, o);
  size_t i = 9;
  while (i < size) {
    const size_t n = std::min<size_t>(size - i, 1 + data[i] % 16);
    if (data[i] & 0x80 && n >= 4) {
      const uint32_t word = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                            uint32_t(data[i + 3]) << 24;
      sp.OnVidhostControl(word);
    } else {
      sp.Comm1ReceiveData(data + i, n);
    }
    sp.SerialPump();
    i += n;
  }
  return 0;
}
